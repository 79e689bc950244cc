// Every window the program opens, as the user sees it: nothing of it outside the window, no text given
// less room than it asks for, and no window (nor box) larger than the part of the screen windows may
// take. (Under a window manager with panels: window_manager_fit_test.cpp.)
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "config/parse.hpp"
#include "shell/function_manager.hpp"
#include "shell/tool_bar.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/capture_log.hpp"
#include "support/every_window.hpp"
#include "support/on_screen.hpp"
#include "support/own_screen.hpp"
#include "ui/font.hpp"
#include "ui/screen_fit.hpp"
#include "ui/tk_dialogs.hpp"

using testing_support::AppRun;
using testing_support::faults_of;
using testing_support::on_box;
using testing_support::on_own_screen;
using testing_support::with_every_window;

namespace {

int number(ui::Host& h, const ui::Words& words) { return testing_support::tk_number(h, words); }

} // namespace

TEST(WindowFit, EveryWindowHoldsAllItShowsAndGivesEachTextTheRoomItAsksFor) {
    AppRun r;
    with_every_window(r, [](shell::Vellumry& app, const std::string& title, const std::string& window) {
        ui::Host& h = app.host();
        std::vector<std::string> faults;
        if (window.empty()) {
            // A box the system draws itself, read through the system: its message found among its parts.
            auto box = testing_support::standard_box(h, title);
            ASSERT_TRUE(box) << title;
            EXPECT_FALSE(box->text.empty()) << title << ": no message read";
            faults = box->faults;
        } else {
            faults = faults_of(h, window);
        }
        std::string listed;
        for (const std::string& f : faults) listed += "\n  " + f;
        EXPECT_TRUE(faults.empty()) << title << ":" << listed;
    });
    EXPECT_TRUE(r.fake.calls.empty()) << "config.ini is read without a box";
}

TEST(WindowFit, TkNamedFontsAreNinePointsInAFamilyOfSegoeUIsWidths) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        for (const char* named : {"TkDefaultFont", "TkTextFont", "TkMenuFont", "TkHeadingFont", "TkCaptionFont",
                                  "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont", "TkFixedFont"}) {
            SCOPED_TRACE(named);
            EXPECT_EQ(h.str({"font", "configure", named, "-size"}), "9");
            // What the X server's fonts give, not only what was asked for.
            std::string actual = h.str({"font", "actual", named, "-family"});
            EXPECT_EQ(actual, std::string(named) == "TkFixedFont" ? "DejaVu Sans Mono" : "Liberation Sans");
        }
        // The monospaced family stands in for the missing one the windows name; Arial's metrics stay.
        const std::pair<const char*, const char*> families[] = {{"Cascadia Mono", "DejaVu Sans Mono"},
                                                                {"Cascadia Mono SemiBold", "DejaVu Sans Mono"},
                                                                {"Arial", "Liberation Sans"}};
        for (auto [asked, given] : families)
            EXPECT_EQ(h.str({"font", "actual", ui::font(h, asked, 10), "-family"}), given) << asked;
        EXPECT_EQ(h.str({"font", "actual", ui::font(h, "Cascadia Mono SemiBold", 10), "-weight"}), "bold");
        EXPECT_EQ(h.str({"font", "metrics", ui::font(h, "Cascadia Mono", 10), "-fixed"}), "1");
        // Points become pixels by the screen's own resolution.
        double dots_per_point = std::stod(h.str({"winfo", "screenwidth", "."})) /
                                (std::stod(h.str({"winfo", "screenmmwidth", "."})) / 25.4) / 72.0;
        EXPECT_NEAR(std::stod(h.str({"tk", "scaling"})), dots_per_point, 1e-3);
    });
}

TEST(WindowFit, OnASmallScreenEveryWindowStaysWithinTheWorkArea) {
    struct Case {
        const char* screen;
        std::vector<long> announced;
        platform::ScreenArea area;
        bool buttons_wrap;
    };
    const Case cases[] = {
        // A laptop's screen with a panel of 40 pixels at the bottom.
        {"1366x768x24", {0, 0, 1366, 728}, {0, 0, 1366, 728}, false},
        // No window manager to announce a work area: the whole screen, narrower than the buttons' row.
        {"800x600x24", {}, {0, 0, 800, 600}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        on_own_screen(c.screen, c.announced, [&] {
            AppRun r;
            with_every_window(r, [&](shell::Vellumry& app, const std::string& title, const std::string& window) {
                ui::Host& h = app.host();
                platform::ScreenArea area = ui::work_area(h);
                ASSERT_EQ(std::vector<int>({area.x, area.y, area.width, area.height}),
                          std::vector<int>({c.area.x, c.area.y, c.area.width, c.area.height}));
                if (window.empty()) {
                    // A box the system draws itself, at the size the system gave it.
                    auto box = testing_support::standard_box(h, title);
                    ASSERT_TRUE(box) << title;
                    EXPECT_LE(box->width, area.width) << title;
                    EXPECT_LE(box->height, area.height) << title;
                    return;
                }
                int width = number(h, {"winfo", "width", window}), height = number(h, {"winfo", "height", window});
                EXPECT_LE(width, area.width) << title;
                EXPECT_LE(height, area.height) << title;
                auto minimum = h.call({"wm", "minsize", window}).elements();
                EXPECT_LE(std::stoi(minimum[0].str()), area.width) << title;
                EXPECT_LE(std::stoi(minimum[1].str()), area.height) << title;
                // As the desktop shows it: the window with its frame within the work area.
                auto shown = testing_support::shown_window(h, window);
                ASSERT_TRUE(shown) << title;
                EXPECT_TRUE(shown->x >= area.x && shown->y >= area.y && shown->x + shown->width <= area.x + area.width &&
                            shown->y + shown->height <= area.y + area.height)
                    << title << ": the frame at " << shown->x << "," << shown->y << " " << shown->width << "x"
                    << shown->height;
                if (window != ".") return;
                // The main window: the tool bar in sight below the canvas, the feature buttons within it,
                // in more than one row where one row does not fit.
                std::string bar = app.tool_bar().path();
                EXPECT_EQ(h.str({"winfo", "ismapped", bar}), "1");
                EXPECT_LE(number(h, {"winfo", "rooty", bar}) + number(h, {"winfo", "height", bar}),
                          area.y + area.height);
                EXPECT_GE(number(h, {"winfo", "height", bar}), 50);
                int canvas_width = number(h, {"winfo", "width", app.fmr().path});
                int canvas_height = number(h, {"winfo", "height", app.fmr().path});
                std::set<int> rows;
                for (const auto& button : app.btn_list()) {
                    const std::string& b = button->path();
                    EXPECT_LE(number(h, {"winfo", "x", b}) + number(h, {"winfo", "width", b}), canvas_width) << b;
                    EXPECT_LE(number(h, {"winfo", "y", b}) + number(h, {"winfo", "height", b}), canvas_height) << b;
                    auto info = h.call({"grid", "info", b}).elements();
                    for (size_t i = 0; i + 1 < info.size(); i += 2)
                        if (info[i].str() == "-row") rows.insert(std::stoi(info[i + 1].str()));
                }
                EXPECT_EQ(rows.size() > 1, c.buttons_wrap) << rows.size() << " rows";
            });
        });
    }
}

TEST(WindowFit, TheWarningBoxAboutAMillionBadLinesFitsTheScreenAndEndsWithTheCountOfTheRest) {
    const int work_height = 728;
    on_own_screen("1366x768x24", {0, 0, 1366, work_height}, [&] {
        AppRun r;
        std::string file;
        for (int i = 0; i < 1'000'000; ++i) file += "bad\n";
        testing_support::write_bytes(r.folder / "config.ini", "###Vellumry工具專用設定檔###\r\n" + file);
        testing_support::CaptureLog log; // the whole list goes to the log
        r.run({"--no-background"}, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            ASSERT_EQ(r.fake.calls.size(), 1u);
            const std::string& text = r.fake.calls[0].text;
            std::vector<std::string> lines = testing_support::lines_of(text);
            ASSERT_GE(lines.size(), 6u);
            // Heading, blank, the entries that fit, the count of the rest, two blank lines, the closing line.
            size_t listed = lines.size() - 6;
            EXPECT_GT(listed, 10u);
            EXPECT_LT(listed, config::box_error_lines) << "a 1366x768 screen has no room for a hundred lines";
            EXPECT_EQ(lines[lines.size() - 4],
                      "…另有 " + std::to_string(1'000'000 - listed) + " 行錯誤未列出(完整清單已寫入日誌)");
            EXPECT_EQ(lines.back(), "所有出現錯誤的設定直到修正之前都不會被套用!!!");
            // The same text in the real box: all of it on the screen, the box within the work area.
            int box_height = 0, message_bottom = 0;
            on_box(h, "警告", [&](const testing_support::StandardBox& box) {
                box_height = box.height;
                message_bottom = box.message_bottom;
                testing_support::press_box_button(h, "警告", "ok");
            });
            ui::TkDialogs(h).warning("警告", text);
            EXPECT_GT(box_height, 0) << "the box was not seen";
            EXPECT_LE(box_height, work_height);
            EXPECT_GT(message_bottom, 0) << "the message was not read";
            EXPECT_LE(message_bottom, box_height);
        });
    });
}
