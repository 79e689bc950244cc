/*
 * Drives the settings and about windows of a running application and compares the outcome with
 * exact values: widget options, the bytes of config.ini, recorded boxes, log lines and pixels read
 * from the screen. Each test makes an AppRun, prepares its folder and scripted answers, and does
 * its work in the callback given to `run`. Buttons are pressed with Tk's `invoke`; the boxes they
 * open end up in `r.fake`, which records every call in order. Work that finishes later, such as a
 * drive mapping or a scroll step, needs the event loop, so the tests wait for it with
 * `pump_until`. Checks on the captured log come after `run` has returned.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "config/file.hpp"
#include "shell/function_manager.hpp"
#include "shell/program.hpp"
#include "shell/tool_bar.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/focus_requests.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "support/fake_process_runner.hpp"
#include "support/pictures.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/on_screen.hpp"
#include "ui/photo.hpp"
#include "ui/poster.hpp"
#include "ui/rounded.hpp"
#include "ui/tk_dialogs.hpp"
#include "windows/about_window.hpp"
#include "windows/debug_window.hpp"
#include "windows/settings_window.hpp"

using testing_support::AppRun;
using testing_support::pump_until;
using testing_support::read_bytes;
using testing_support::write_bytes;
using Kind = platform::FakeLauncher::Kind;

namespace {

// Tests compare whole files byte for byte, so the CRLF belongs to the value: a line appended after
// this header shows up as header, an empty line, then the new line.
const std::string header_line = "###Vellumry工具專用設定檔###\r\n";

// The options of `grid info` that the layout sets, as "row,column,rowspan,padx,pady,sticky".
std::string grid_of(ui::Host& h, const std::string& widget) {
    // Tk answers with one flat list of option, value, option, value, which the loop takes two at a
    // time. A widget that is not in a grid gives an empty list and so the result ",,,,,".
    auto info = h.call({"grid", "info", widget}).elements();
    std::map<std::string, std::string> o;
    for (size_t i = 0; i + 1 < info.size(); i += 2) o[info[i].str()] = info[i + 1].str();
    // An option without a value adds nothing between its commas: row 1, column 1, rowspan 1, padx
    // 10, pady 8 and no sticky give "1,1,1,10,8,", with the comma at the end.
    return o["-row"] + "," + o["-column"] + "," + o["-rowspan"] + "," + o["-padx"] + "," + o["-pady"] + "," +
           o["-sticky"];
}

// The colour of the pixel at (x, y) of `widget` as the screen shows it, "#rrggbb".
std::string pixel(ui::Host& h, const std::string& widget, int x, int y) {
    return testing_support::screen_pixel(h, widget, x, y);
}

// Whether two "#rrggbb" colours differ by at most a few steps in each channel (the edges of the rounded
// shapes are smoothed).
bool near_color(const std::string& a, const std::string& b) {
    // Only "#" and six digits can be compared. Another length, such as an empty text, counts as
    // not near, which also keeps substr and stoi off missing digits.
    if (a.size() != 7 || b.size() != 7) return false;
    for (int i = 1; i < 7; i += 2)
        if (std::abs(std::stoi(a.substr(i, 2), nullptr, 16) - std::stoi(b.substr(i, 2), nullptr, 16)) > 4) return false;
    // Each channel may be off by 4: "#09ff00" is near "#0dfb00" (4, 4, 0) but not near "#0eff00",
    // whose red differs by 5.
    return true;
}

// The colour as "#rrggbb" (Tk's reading of any colour text).
std::string rgb(ui::Host& h, const std::string& color) {
    // Tk gives 16 bits for each channel, and the shift by 8 keeps the upper byte: "#0f0" is read
    // as 0, 65535, 0 and becomes "#00ff00". This puts short, upper-case and named colours into the
    // one form that pixels are compared in.
    auto parts = h.call({"winfo", "rgb", ".", color}).elements();
    char text[8];
    // Seven characters and the closing null fill the eight bytes exactly, so a wider format needs
    // a larger buffer.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", std::stoi(parts[0].str()) >> 8, std::stoi(parts[1].str()) >> 8,
                  std::stoi(parts[2].str()) >> 8);
    return text;
}

// Waits until the window is on the screen, then lets Tk finish its pending layout and drawing, so
// that sizes and pixels read afterwards are the real ones. The result of the wait is dropped; a
// window that never appears shows in the caller's own checks.
void settle(ui::Host& h, const std::string& window) {
    pump_until(h, [&] { return h.str({"winfo", "ismapped", window}) == "1"; });
    h.call({"update"});
}

} // namespace

TEST(SettingsWindow, WhatTheUserAndTheWindowManagerSee) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        windows::SettingsWindow& w = app.settings_window();
        settle(h, w.settings);
        auto shown = testing_support::shown_window(h, w.settings);
        // A failing ASSERT leaves only this lambda, not the test: the code after `r.run` still
        // executes. That is why tests that index recorded calls after the run assert their number
        // again there.
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title, "設定");
        // At least its own size; more where its content asks for more (the window test checks the content).
        EXPECT_GE(std::stoi(h.str({"winfo", "width", w.settings})), 560);
        EXPECT_GE(std::stoi(h.str({"winfo", "height", w.settings})), 300);
        EXPECT_EQ(h.str({"wm", "resizable", w.settings}), "0 0");
        EXPECT_TRUE(shown->fixed_size) << "the window manager offers no resizing";
        EXPECT_GT(shown->icon.width * shown->icon.height, 0u);

        // Only two fragments are looked for, so further pack options and their order may change
        // without touching this test.
        std::string packed = h.str({"pack", "info", w.settings_layout});
        EXPECT_NE(packed.find("-side top"), std::string::npos) << packed;
        EXPECT_NE(packed.find("-fill x"), std::string::npos) << packed;
        // Rows 0 to 3 have weight 1 and share spare height between them; rows 4 and 5 have weight
        // 0 and keep the height their content asks for.
        for (int row = 0; row < 6; ++row)
            EXPECT_EQ(h.str({"grid", "rowconfigure", w.settings_layout, row, "-weight"}), row < 4 ? "1" : "0");

        // The table is in the order the widgets are made, because the loop below compares it with
        // the child list by index. `name` is the key for `w.widget`, a null `text` means there is
        // no label to check, and `grid` has the form of `grid_of`. The separators' "0,2,6,5,0,ns"
        // is row 0, column 2, stretched over all six rows. A new widget needs its entry at the
        // matching place.
        struct Expect {
            const char* name;
            const char* cls;
            const char* text;
            const char* grid;
        } expected[] = {
            {"btn", "Button", "重置設定檔", "1,1,1,10,8,"},
            {"btn_update_settings", "Button", "更新設定檔", "3,1,1,10,8,"},
            {"btn2", "Button", "更換背景圖片", "1,3,1,3,8,"},
            {"btn3", "Button", "重置背景", "1,4,1,3,8,"},
            {"btn4", "Button", "更改按鍵條顏色", "4,3,1,3,8,"},
            {"btn5", "Button", "更改背景顏色", "4,4,1,3,8,"},
            {"btn6", "Button", "重置按鍵條顏色", "5,3,1,3,8,"},
            {"btn7", "Button", "將排程加入\n系統啟動項", "1,6,1,10,8,"},
            {"btn8", "Button", "重啟排程", "2,6,1,10,8,"},
            {"btn9", "Button", "打開工具根目錄", "3,6,1,10,8,"},
            {"btn10", "Button", "編輯設定檔", "2,1,1,10,8,"},
            {"btn_change_main_window_btn_color", "Button", "更改主選項顏色", "5,4,1,3,8,"},
            {"btn_open_debug_window_btn", "Button", "打開除錯視窗", "4,6,1,10,8,"},
            {"btn_mount_network_disk", "Button", "掛載網路硬碟", "5,6,1,10,8,"},
            {"label_config_info", "Label", "設定檔", "0,1,1,10,4,"},
            {"separator", "Frame", nullptr, "0,2,6,5,0,ns"},
            {"label_theme_info", "Label", "主題", "0,3,1,3,4,"},
            {"label_color_box_info", "Label", "可用顏色列表", "2,3,1,10,4,"},
            {"label_hex_color_input_box_info", "Label", "自訂十六進位色碼\n(順位高於可用顏色列表)", "3,3,1,10,4,"},
            {"separator2", "Frame", nullptr, "0,5,6,5,0,ns"},
            {"label_global_info", "Label", "全域設定", "0,6,1,10,4,"},
            {"hex_color_input_box", "Entry", nullptr, "3,4,1,3,8,"},
            {"color_box", "TCombobox", nullptr, "2,4,1,3,8,"},
        };
        std::vector<std::string> children;
        for (const ui::Obj& c : h.call({"winfo", "children", w.settings_layout}).elements()) children.push_back(c.str());
        // Must stop the callback on a mismatch, since `children[i]` is read for each entry of the
        // table.
        ASSERT_EQ(children.size(), std::size(expected));
        std::vector<std::string> traversal_expected;
        for (size_t i = 0; i < std::size(expected); ++i) {
            const Expect& e = expected[i];
            std::string widget = w.widget(e.name);
            SCOPED_TRACE(e.name);
            EXPECT_EQ(children[i], widget) << "made in this order";
            EXPECT_EQ(h.str({"winfo", "class", widget}), e.cls);
            if (e.text) {
                EXPECT_EQ(h.str({widget, "cget", "-text"}), e.text);
            }
            EXPECT_EQ(grid_of(h, widget), e.grid);
            std::string cls = e.cls;
            if (cls == "Button") {
                EXPECT_EQ(h.str({widget, "cget", "-width"}), "13");
                // "btn7" carries a two-line label and leaves its height to Tk, which is what 0
                // means; the other buttons ask for two text lines whatever their label.
                EXPECT_EQ(h.str({widget, "cget", "-height"}), std::string(e.name) == "btn7" ? "0" : "2");
                EXPECT_EQ(h.str({widget, "cget", "-font"}), "TkDefaultFont");
            }
            if (cls == "Frame") {
                EXPECT_EQ(h.str({widget, "cget", "-width"}), "3");
                EXPECT_EQ(h.str({widget, "cget", "-background"}), "#999999");
                // The drawn width is checked as well as the option, since a layout can give a
                // widget another size than it asked for.
                EXPECT_EQ(h.str({"winfo", "width", widget}), "3");
            }
            // Labels and frames take no keyboard focus, so the expected Tab order is the creation
            // order with those left out.
            if (cls == "Button" || cls == "Entry" || cls == "TCombobox") traversal_expected.push_back(widget);
        }
        EXPECT_EQ(h.str({w.hex_color_input_box(), "cget", "-width"}), "18");
        EXPECT_EQ(h.str({w.hex_color_input_box(), "cget", "-textvariable"}), w.custom_hex_color_var);
        EXPECT_EQ(h.get_variable(w.custom_hex_color_var).str(), "");
        EXPECT_EQ(h.str({w.color_box(), "cget", "-width"}), "15");
        // Seventeen names, so index 16 is the last one.
        EXPECT_EQ(h.call({w.color_box(), "cget", "-values"}).elements().size(), 17u);
        EXPECT_EQ(h.call({w.color_box(), "cget", "-values"}).elements()[16].str(), "黑色");
        // -1 is the combobox's answer when its text matches none of the values, as with the empty
        // text here.
        EXPECT_EQ(h.str({w.color_box(), "current"}), "-1");
        EXPECT_EQ(h.str({w.color_box(), "get"}), "");
        EXPECT_EQ(h.str({w.color_box(), "cget", "-state"}), "normal") << "text can be typed";

        // Keyboard traversal follows the order the widgets were made.
        std::vector<std::string> traversal{traversal_expected.front()};
        // Each step starts from the widget Tk itself answered, so one wrong step shows in the
        // whole chain. `tk_focusNext` passes over widgets that are not viewable, which is one
        // reason the window had to be settled first.
        for (size_t i = 1; i < traversal_expected.size(); ++i)
            traversal.push_back(h.str({"tk_focusNext", traversal.back()}));
        EXPECT_EQ(traversal, traversal_expected);

        // Two windows: each has its own entry, colour box and variable.
        windows::SettingsWindow& other = app.settings_window();
        // The second call makes a second window while `w` is still in use, so making one must not
        // disturb the first.
        EXPECT_NE(other.settings, w.settings);
        EXPECT_NE(other.custom_hex_color_var, w.custom_hex_color_var);
        h.set_variable(w.custom_hex_color_var, ui::Obj::text("#123"));
        EXPECT_EQ(h.get_variable(other.custom_hex_color_var).str(), "");
        // The name is copied before the window is destroyed, so that the check afterwards does not
        // have to read it through `w`.
        std::string var = w.custom_hex_color_var;
        h.call({"destroy", w.settings});
        EXPECT_EQ(h.str({"info", "exists", var}), "0") << "the variable ends with its window";
    });
}

// What the window's buttons reach, through the fake dialogs and launcher.
TEST(SettingsWindow, EachButtonReachesItsFunction) {
    AppRun r;
    testing_support::CaptureLog log;
    // Written before the run so that the start reads it: the one Add line is the single entry
    // expected in `books_dict` further down.
    write_bytes(r.folder / "config.ini", header_line + "Add>{A}~{a.txt}\r\n#note\r\n");
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        windows::SettingsWindow& w = app.settings_window();
        const std::string window = w.settings;
        // Clearing the record first makes `boxes` speak only for the latest press. The launcher's
        // record is a separate one and keeps growing.
        auto press = [&](const char* name) {
            r.fake.calls.clear();
            h.call({w.widget(name), "invoke"});
        };
        // One text per recorded call, as kind, title, text and parent. The parent is empty in the
        // boxes expected here, hence the bar at the end of each.
        auto boxes = [&] {
            std::vector<std::string> out;
            for (const auto& c : r.fake.calls) out.push_back(c.kind + "|" + c.title + "|" + c.text + "|" + c.parent);
            return out;
        };
        std::string cfg = testing_support::utf8(r.folder / "config.ini");

        press("btn");
        EXPECT_EQ(boxes(), std::vector<std::string>{"info|資訊|清理設定檔成功!|"});
        // The reset takes the Add line out of the file but leaves the entry already loaded in
        // memory, as the next check shows.
        EXPECT_EQ(read_bytes(cfg).find("Add>{A}"), std::string::npos);
        EXPECT_EQ(app.catalogue().books_dict.size(), 1u) << "nothing is read again";

        // An old first line over a valid entry: the update must replace that line. With the file
        // removed the same button has nothing to update and reports an error, and the file is then
        // put back for the presses that follow.
        write_bytes(cfg, "#old header\r\nAdd>{A}~{a.txt}\r\n");
        press("btn_update_settings");
        EXPECT_EQ(boxes(), std::vector<std::string>{"info|資訊|更新成功!|"});
        EXPECT_EQ(read_bytes(cfg).find("#old header"), std::string::npos);
        std::filesystem::remove(testing_support::from_utf8(cfg));
        press("btn_update_settings");
        EXPECT_EQ(boxes(), std::vector<std::string>{"error|錯誤|更新設定檔失敗。|"});
        write_bytes(cfg, header_line);

        // Used up in order: the root folder opens, config.ini does not. That failure shows no box;
        // it becomes the single "[err]" line expected after the run.
        r.launcher.results = {platform::LaunchResult::success(), platform::LaunchResult::failure("[Errno 2] gone")};
        press("btn9");
        press("btn10");
        ASSERT_EQ(r.launcher.calls.size(), 2u);
        EXPECT_EQ(r.launcher.calls[0], (platform::FakeLauncher::Call{Kind::open_path, shell::program().root_dir}));
        EXPECT_EQ(r.launcher.calls[1], (platform::FakeLauncher::Call{Kind::open_path, "config.ini"}));
        // The record was cleared just before "btn10", so this speaks for the failed opening alone.
        EXPECT_TRUE(r.fake.calls.empty()) << "no box";

        // The scheduler's restart (with --no-background it restarts nothing), then the box all the same.
        press("btn8");
        EXPECT_EQ(boxes(), std::vector<std::string>{"info|資訊|排程已重新啟動!|"});

        // The debug console's question, answered no: nothing changes.
        press("btn_open_debug_window_btn");
        EXPECT_EQ(boxes(), std::vector<std::string>{std::string("yes_no|資訊|") +
                                                    windows::SettingsWindow::debug_question + "|"});
        EXPECT_FALSE(app.debug_mode());

        // The folder dialog cancelled: no mapping.
        press("btn_mount_network_disk");
        // No folder was scripted, which counts as a cancelled dialog: the notice and the dialog
        // are recorded, with no second notice and, after the run, no "Network Drive" text in the
        // log.
        EXPECT_EQ(boxes(), (std::vector<std::string>{"timed:info:1200|資訊|請選擇一個網路硬碟|", "choose_directory|||"}));

        EXPECT_TRUE(h.window_exists(window));
    });
    // The log also holds ordinary lines, so only those marked "[err]" are kept. The exact
    // comparison then proves that nothing else logged an error, including the update that failed
    // on the missing file.
    std::vector<std::string> errors;
    for (const auto& line : log.lines())
        if (line.find("[err]") != std::string::npos) errors.push_back(line);
    EXPECT_EQ(errors, std::vector<std::string>{"[err]無法打開 config.ini [Errno 2] gone"});
    EXPECT_NE(log.out().find("[info]呼叫reset_schedule_thread重啟後台，但已設定no_background自動忽略操作\n"),
              std::string::npos);
    EXPECT_EQ(log.out().find("Network Drive"), std::string::npos);
}

// The colour buttons: the line, the look value, and the colour the user sees on the tool bar, the
// canvas and the feature buttons.
TEST(SettingsWindow, ColourButtonsShowTheirColourAtOnce) {
    // An empty `color` means the input is refused. The rows cover blanks trimmed from " #0f0 ",
    // letter case kept, a wrong number of digits, a missing "#", digits that are not hexadecimal,
    // a name from the list, half a name, and typed text winning over a picked name. The last row
    // is text that Tcl would run as a command if it were ever evaluated; it must count as no
    // colour.
    struct Row {
        const char* entry;
        const char* box; // picked from the list when it is a name, else typed
        std::optional<std::string> color;
    } rows[] = {
        {" #0f0 ", "", "#0f0"},
        {"#ABCDEF", "", "#ABCDEF"},
        {"#abcd", "", std::nullopt},
        {"abc", "", std::nullopt},
        {"#ggg", "", std::nullopt},
        {"", "綠色", "#09ff00"},
        {"", "綠", std::nullopt},
        {"#123456", "紅色", "#123456"},
        {"[exec rm x]", "", std::nullopt},
    };
    // Each button with the prefix of the line it writes. Nine rows and three buttons give 27
    // passes.
    struct Button {
        const char* name;
        const char* prefix;
    } buttons[] = {
        {"btn4", "SetToolBarColor>"},
        {"btn5", "SetBackgroundColor>"},
        {"btn_change_main_window_btn_color", "SetMainOptionsColor>"},
    };
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        settle(h, ".");
        testing_support::keep_drawing_readable(h, ".");
        windows::SettingsWindow& w = app.settings_window();
        settle(h, w.settings);
        // Taken off the screen so that it cannot cover the main window, whose pixels are read. Its
        // buttons still answer to `invoke`.
        h.call({"wm", "withdraw", w.settings});
        std::string cfg = testing_support::utf8(r.folder / "config.ini");
        for (const Row& row : rows) {
            for (const Button& b : buttons) {
                SCOPED_TRACE(std::string(row.entry) + "|" + row.box + "|" + b.name);
                // Every pass starts from the same file and the same three colours, and the forced
                // resize puts them on the window. Without this a refused input could not be told
                // from a colour left by the pass before.
                write_bytes(cfg, header_line);
                app.themes().tool_bar_color = "#ffb60a";
                app.themes().main_label_background_color = "#ffffff";
                app.themes().main_options_background_color = "#ffffff";
                app.fmr().resize_function_manager(true);
                // Both inputs are set on every pass, also to the empty text, because the window is
                // shared by the passes and keeps what the last one entered.
                h.set_variable(w.custom_hex_color_var, ui::Obj::text(row.entry));
                h.call({w.color_box(), "set", row.box});
                h.call({w.widget(b.name), "invoke"});
                // Lets Tk draw before the pixels are read.
                h.update();
                std::string tool_bar = app.tool_bar().fg_color(), canvas = h.str({app.fmr().path, "cget", "-background"}),
                            buttons_fill = app.btn_list()[0]->fg_color();
                // A refused input must leave the file and all three colours as they were. The
                // `continue` also keeps the code below from reading an empty optional.
                if (!row.color) {
                    EXPECT_EQ(read_bytes(cfg), header_line);
                    EXPECT_EQ(tool_bar, "#ffb60a");
                    EXPECT_EQ(rgb(h, canvas), "#ffffff");
                    EXPECT_EQ(rgb(h, buttons_fill), "#ffffff");
                    continue;
                }
                // The append starts with a line end of its own and writes none after itself, so an
                // empty line follows the header. The colour is stored as typed: " #0f0 " gives
                // {"#0f0"}, not "#00ff00".
                EXPECT_EQ(read_bytes(cfg), header_line + "\r\n" + b.prefix + "{\"" + *row.color + "\"}");
                std::string want = rgb(h, *row.color);
                const std::string& bar = app.tool_bar().path();
                // The middle of the bar, away from its edges.
                std::string seen_bar = pixel(h, bar, std::stoi(h.str({"winfo", "width", bar})) / 2,
                                             std::stoi(h.str({"winfo", "height", bar})) / 2);
                // Five pixels in from the lower right corner. The point has to stay clear of the
                // feature buttons, since the canvas is expected to remain white there when only
                // the buttons are coloured.
                std::string seen_canvas = pixel(h, app.fmr().path, std::stoi(h.str({"winfo", "width", app.fmr().path})) - 5,
                                                std::stoi(h.str({"winfo", "height", app.fmr().path})) - 5);
                const std::string& button = app.btn_list()[5]->path();
                // Near the button's top edge, where smoothing can shift the colour slightly; this
                // is why the button is compared with `near_color` and the bar and canvas exactly.
                std::string seen_button = pixel(h, button, std::stoi(h.str({"winfo", "width", button})) / 2, 6);
                // Each button may change its own part only. "btn4" colours the bar and leaves the
                // canvas white. "btn5" colours the canvas, and the buttons follow because their
                // own colour is still the default white. The third colours the buttons and leaves
                // the canvas white.
                if (std::string(b.name) == "btn4") {
                    EXPECT_EQ(app.themes().tool_bar_color, *row.color);
                    EXPECT_EQ(seen_bar, want);
                    EXPECT_EQ(seen_canvas, "#ffffff");
                } else if (std::string(b.name) == "btn5") {
                    EXPECT_EQ(app.themes().main_label_background_color, *row.color);
                    EXPECT_EQ(seen_canvas, want);
                    EXPECT_PRED2(near_color, seen_button, want) << "default buttons blend into the background";
                    EXPECT_EQ(seen_bar, rgb(h, "#ffb60a"));
                } else {
                    EXPECT_EQ(app.themes().main_options_background_color, *row.color);
                    EXPECT_PRED2(near_color, seen_button, want);
                    EXPECT_EQ(seen_canvas, "#ffffff");
                }
            }
        }
    });
    EXPECT_TRUE(r.fake.calls.empty()) << "the colour buttons show no box";
}

// The wallpaper through the real canvas: decoded before it is kept, drawn at once, and reset.
TEST(SettingsWindow, WallpaperChangeAndReset) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        settle(h, ".");
        windows::SettingsWindow& w = app.settings_window();
        settle(h, w.settings);
        std::string cfg = testing_support::utf8(r.folder / "config.ini");
        // A tool bar colour is set and read in first, so that the background's reset can be shown
        // to leave it alone.
        write_bytes(cfg, header_line + "SetToolBarColor>{\"#000000\"}\r\n");
        app.config_parser(true);
        const std::string& canvas = app.fmr().path;
        // Read before a wallpaper exists: the picture must later come out at exactly this size.
        int cw = std::stoi(h.str({"winfo", "width", canvas})), ch = std::stoi(h.str({"winfo", "height", canvas}));

        // Not a picture: nothing kept, nothing drawn.
        std::string text_file = testing_support::utf8(r.folder / "bad.png");
        // The name ends in .png but the content is text, so it is the decoding that refuses the
        // file and not its name.
        write_bytes(text_file, "this is no picture");
        r.fake.open_files = {text_file};
        h.call({w.widget("btn2"), "invoke"});
        ASSERT_EQ(r.fake.calls.size(), 2u);
        EXPECT_EQ(r.fake.calls[1].kind, "error");
        // Only the start of the message is fixed, because the reason after it comes from the
        // decoder.
        EXPECT_EQ(r.fake.calls[1].text.rfind("無法讀取圖片: ", 0), 0u) << r.fake.calls[1].text;
        EXPECT_FALSE(app.themes().fmr_wallpaper_path);
        EXPECT_FALSE(app.fmr().image);
        EXPECT_EQ(read_bytes(cfg), header_line + "SetToolBarColor>{\"#000000\"}\r\n");

        // A picture with blanks and Chinese in its name.
        std::filesystem::create_directories(r.folder / "my pics");
        // The name is UTF-8 text, while a path built straight from a narrow string is read in the
        // system's own encoding on some platforms; hence the explicit conversion both ways.
        std::string picture = testing_support::utf8(r.folder / "my pics" / testing_support::from_utf8("my pic 圖.png"));
        std::filesystem::copy_file(testing_support::picture_fixture("sample.png"), testing_support::from_utf8(picture));
        r.fake.calls.clear();
        r.fake.open_files = {picture};
        // Starts recording only now, so the failed attempt above is not among the requests counted
        // at the end.
        testing_support::FocusRequests focus(h);
        h.call({w.widget("btn2"), "invoke"});
        std::vector<std::string> kinds;
        for (const auto& c : r.fake.calls) kinds.push_back(c.kind + "|" + c.title);
        EXPECT_EQ(kinds, (std::vector<std::string>{"open_file|", "info|資訊", "warning|資訊"})) << r.fake.calls.back().text;
        EXPECT_EQ(app.themes().fmr_wallpaper_path, picture);
        // The old line ends with CRLF and the append begins with another, which leaves an empty
        // line between the two settings.
        EXPECT_EQ(read_bytes(cfg), header_line + "SetToolBarColor>{\"#000000\"}\r\n\r\nSetBackground>{\"" + picture + "\"}");
        // Must hold before the image is dereferenced for its size.
        ASSERT_TRUE(app.fmr().image);
        EXPECT_EQ(app.fmr().image->width(), cw);
        EXPECT_EQ(app.fmr().image->height(), ch);
        EXPECT_EQ(h.call({canvas, "find", "withtag", "wallpaper"}).elements().size(), 1u);
        // Parsing the file again shows that the blanks and the Chinese character in the path
        // survive being written and read.
        app.config_parser(true);
        EXPECT_EQ(app.themes().fmr_wallpaper_path, picture) << "read back unchanged";
        EXPECT_EQ(focus.asked, std::vector<std::string>{"-force " + w.settings}) << "the window takes the focus back";
        EXPECT_TRUE(app.fmr().wallpaper_cache().kept_size()) << "kept for the next size change";

        // The reset: the default look, the tool bar's colour and line kept.
        app.themes().main_options_background_color = "#123456";
        r.fake.calls.clear();
        h.call({w.widget("btn3"), "invoke"});
        EXPECT_EQ(r.fake.calls.size(), 1u);
        EXPECT_EQ(r.fake.calls[0].text, "背景重置成功!");
        EXPECT_FALSE(app.themes().fmr_wallpaper_path);
        EXPECT_FALSE(app.fmr().image);
        EXPECT_FALSE(app.fmr().wallpaper_cache().kept_size()) << "the decoded picture is let go";
        // Looks for any item, not just those tagged "wallpaper", so a picture left under another
        // tag would show too.
        EXPECT_TRUE(h.call({canvas, "find", "all"}).elements().empty());
        EXPECT_EQ(rgb(h, h.str({canvas, "cget", "-background"})), "#ffffff");
        for (const auto& button : app.btn_list()) EXPECT_EQ(rgb(h, button->fg_color()), "#ffffff");
        EXPECT_EQ(app.tool_bar().fg_color(), "#000000");
        // The lines written back trimmed, the empty one the append began with included.
        EXPECT_EQ(read_bytes(cfg), header_line + "SetToolBarColor>{\"#000000\"}\r\n\r\n");

        r.fake.calls.clear();
        h.call({w.widget("btn6"), "invoke"});
        EXPECT_EQ(r.fake.calls.size(), 1u);
        EXPECT_EQ(r.fake.calls[0].text, "按鍵條顏色重置成功!");
        EXPECT_EQ(app.tool_bar().fg_color(), "#ffb60a");
        // Removing the colour's line takes its line end along: header, colour line, empty line
        // becomes header, empty line.
        EXPECT_EQ(read_bytes(cfg), header_line + "\r\n");
        EXPECT_EQ(focus.asked, std::vector<std::string>(3, "-force " + w.settings)) << "after each of the three";
    });
}

// The default look's button walk runs other handlers; one may take a button away meanwhile.
TEST(SettingsWindow, RestoringTheLookSkipsAButtonGoneMeanwhile) {
    AppRun r;
    testing_support::CaptureLog log;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        settle(h, ".");
        app.themes().main_options_background_color = "#123456";
        std::string third = app.btn_list()[2]->path();
        // The destruction only waits in the queue here. Nothing below pumps events explicitly, so
        // finding the button gone after `restore_fmr_themes` shows that the handler ran inside
        // that call, in the middle of its walk. The path was copied beforehand because the button
        // itself disappears.
        h.poster()->post([&h, third] { h.call({"destroy", third}); });
        app.restore_fmr_themes();
        EXPECT_FALSE(h.window_exists(third));
        // Index 5 lies beyond the lost button whether or not the list closes up, so a white fill
        // here means the walk went on past the gap.
        EXPECT_EQ(rgb(h, app.btn_list()[5]->fg_color()), "#ffffff");
    });
    EXPECT_EQ(log.err(), "");
}

// The network drive through the settings: the notice, the log line, the result box once the thread
// is done; the window keeps running meanwhile. (Through the `net use` mapping, whose folder dialog
// does return "//server/share" paths; the Linux dialog's answer is the next test's.)
TEST(SettingsWindow, MountingRunsOffTheWindowAndReportsInABox) {
    AppRun r;
    platform::FakeProcessRunner runner;
    std::mutex mutex;
    std::condition_variable cv;
    bool release = false;
    // Runs on the mapping thread and holds the command open until the test sets `release`. The
    // stop request is ignored, so nothing but `release` ends the wait.
    runner.during = [&](const platform::RunRequest&, std::stop_token) {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return release; });
    };
    runner.results = {platform::FakeProcessRunner::exited(0)};
    r.make_net_drive = [&](platform::ProcessRunner&) {
        // The runner passed in is left aside for the fake one. Letters up to 'C' report as in use,
        // so the mapping has to land on D.
        return std::make_unique<platform::NetUseDrive>(runner, [](char l) { return l <= 'C'; });
    };
    testing_support::CaptureLog log;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        windows::SettingsWindow& w = app.settings_window();
        r.fake.directories = {"//server/my share/docs"};
        h.call({w.widget("btn_mount_network_disk"), "invoke"});
        // The handler has returned while the command still runs; posted work goes on.
        bool ran = false;
        // If the handler waited for the command, control would not get back here, and a blocked
        // window would never run this posted work.
        h.poster()->post([&] { ran = true; });
        EXPECT_TRUE(pump_until(h, [&] { return ran; }));
        // The first notice, the folder dialog and the second notice, but no result yet. These are
        // EXPECTs on purpose of order: an ASSERT would leave the callback before `release` is set,
        // and the mapping thread would wait for ever.
        EXPECT_EQ(r.fake.calls.size(), 3u);
        {
            // The flag is set under the mutex that the waiting thread checks it with, so the
            // wake-up cannot be lost between its check and its sleep. The block drops the lock
            // before notifying.
            std::lock_guard lock(mutex);
            release = true;
        }
        cv.notify_all();
        EXPECT_TRUE(pump_until(h, [&] { return r.fake.calls.size() == 4; }));
    });
    ASSERT_EQ(r.fake.calls.size(), 4u);
    EXPECT_EQ(r.fake.calls[0].kind + r.fake.calls[0].text, "timed:info:1200請選擇一個網路硬碟");
    EXPECT_EQ(r.fake.calls[1].kind, "choose_directory");
    EXPECT_EQ(r.fake.calls[2].kind + "|" + r.fake.calls[2].title + "|" + r.fake.calls[2].text,
              "timed:info:800|Network Drive Util|正在掛載中...");
    EXPECT_EQ(r.fake.calls[3].kind + "|" + r.fake.calls[3].title + "|" + r.fake.calls[3].text,
              "info|資訊|掛載成功!\n網路硬碟已掛載到D:/");
    // The forward slashes become backslashes, giving \\server\my share\docs, and the blank stays
    // inside one argument. The command gets the letter as "D:", while the box shows it as "D:/".
    EXPECT_EQ(runner.argvs(), (std::vector<std::vector<std::string>>{
                                  {"net", "use", "D:", "\\\\server\\my share\\docs", "/persistent:yes"}}));
    EXPECT_NE(log.out().find("Network Drive : //server/my share/docs\n"), std::string::npos);
}

// On Linux the folder dialog cannot name a share as "//server/share" (it makes "/server/share" of it);
// a share the user opened in the file manager is a folder under the GVfs mount, and that is what the
// real dialog returns. The system's mapping takes it: the letter leads to that folder.
TEST(SettingsWindow, AShareOpenInTheFileManagerIsMappedFromTheRealFolderDialog) {
    // Declared before the AppRun so that it runs under these folders and is gone before the
    // environment is restored and the folders are removed, as locals are destroyed in reverse
    // order.
    testing_support::TempDir runtime, data;
    testing_support::ScopedEnv runtime_env{"XDG_RUNTIME_DIR", runtime.str()};
    testing_support::ScopedEnv data_env{"XDG_DATA_HOME", data.str()};
    // The share's mount folder with a subfolder in it, so the test also shows that the mapping
    // leads to the folder picked and not just to the share.
    const std::filesystem::path share = runtime / "gvfs" / "smb-share:server=nas,share=books" / "novels";
    std::filesystem::create_directories(share);
    AppRun r; // the system's network drive
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        // The real dialog, answered as a user types a path and presses OK until it closes.
        auto through_dialog = [&](const std::string& typed) {
            // Widget names from inside Tk's own scripted folder dialog. If they did not match, the
            // answering timer would never find the entry, and `choose_directory` would never
            // return.
            const std::string dialog = ".__tk_choosedir", entry = dialog + ".contents.f2.ent", ok = dialog + ".contents.f2.ok";
            std::string answer;
            // The action arms itself again under its own name, so `answer` is declared first and
            // captured by reference; it has its value by the time the timer first fires.
            answer = h.add_action([&] {
                // Again a moment later until the dialog is up; each press of OK is a turn of its own.
                h.call({"after", 20, answer});
                if (!h.window_exists(entry) || h.str({"winfo", "ismapped", dialog}) != "1") return;
                h.call({entry, "delete", 0, "end"});
                h.call({entry, "insert", 0, typed});
                h.call({ok, "invoke"});
            });
            // Armed before the dialog opens, because `choose_directory` returns only when the
            // dialog closes and the timer is what answers it meanwhile.
            h.call({"after", 20, answer});
            ui::TkDialogs real(h);
            std::string chosen = real.choose_directory();
            // The action always leaves one more timer pending. It is cancelled before the command
            // is removed, or it would later call a command that no longer exists.
            h.call({"after", "cancel", answer});
            h.remove_command(answer);
            return chosen;
        };
        EXPECT_EQ(through_dialog("//nas/books"), "/nas/books") << "what the dialog makes of a share's name";
        const std::string chosen = through_dialog(share.string());
        EXPECT_EQ(chosen, share.string());

        r.fake.directories = {chosen};
        h.call({app.settings_window().widget("btn_mount_network_disk"), "invoke"});
        EXPECT_TRUE(pump_until(h, [&] { return r.fake.calls.size() == 4; }));
    });
    ASSERT_EQ(r.fake.calls.size(), 4u);
    // The data folder is new and holds no drives, so the first letter, A, is free.
    EXPECT_EQ(r.fake.calls[3].kind + "|" + r.fake.calls[3].title + "|" + r.fake.calls[3].text,
              "info|資訊|掛載成功!\n網路硬碟已掛載到A:/");
    // Here a mapped drive is a symbolic link named after its letter, and it points at the chosen
    // folder itself.
    EXPECT_EQ(std::filesystem::read_symlink(data / "vellumry" / "drives" / "A"), share);
}

// A run that ends while a command is mapping a drive: the command is killed, the thread joined, no box.
TEST(SettingsWindow, TheEndOfTheRunStopsAMappingInProgress) {
    AppRun r;
    // Atomic because the mapping thread sets it while the test's thread reads it.
    std::atomic<bool> started{false};
    // Starts a real `sleep` through the runner the application supplies, so killing the command is
    // tested with a real process. Every letter reports as free, so `map` is reached at once.
    struct Slow : platform::NetDrive {
        platform::ProcessRunner& runner;
        std::atomic<bool>& started;
        Slow(platform::ProcessRunner& r, std::atomic<bool>& s) : runner(r), started(s) {}
        bool letter_in_use(char) override { return false; }
        platform::MapOutcome map(char, const std::string&, std::stop_token stop) override {
            started = true;
            // Passing the stop token on is what lets the end of the run cut the command short;
            // without it the run would sit out the 40 seconds.
            runner.run({{"sleep", "40"}}, stop);
            return {};
        }
    };
    r.make_net_drive = [&](platform::ProcessRunner& real) { return std::make_unique<Slow>(real, started); };
    std::chrono::steady_clock::time_point end_asked;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        app.mount_network_drive("//s/sh");
        // The run may end only once the mapping has begun, otherwise there would be no command in
        // progress to stop.
        EXPECT_TRUE(testing_support::eventually([&] { return started.load(); }));
        end_asked = std::chrono::steady_clock::now();
    });
    // From the end of the run, well within the command's own 40 s (a sanitized build on a loaded
    // machine takes seconds to close the windows).
    EXPECT_LT(std::chrono::steady_clock::now() - end_asked, std::chrono::seconds(20));
    // The drive is mounted directly, so no folder dialog is recorded, and a box reporting the
    // outcome would make a second call.
    ASSERT_EQ(r.fake.calls.size(), 1u) << "the notice only";
}

TEST(AboutWindow, PictureAndScrollingCredits) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        windows::AboutWindow& w = app.about_window();
        settle(h, w.about);
        auto shown = testing_support::shown_window(h, w.about);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title, "關於");
        EXPECT_GE(std::stoi(h.str({"winfo", "width", w.about})), 480);
        EXPECT_GE(std::stoi(h.str({"winfo", "height", w.about})), 320);
        EXPECT_EQ(h.str({"wm", "resizable", w.about}), "0 0");
        EXPECT_GT(shown->icon.pixels, 0u);
        // 230 pixels wide, or as wide as the credits' lines where they are wider in this system's fonts.
        EXPECT_GE(std::stoi(h.str({"winfo", "width", w.label_frame})), 230);
        EXPECT_EQ(h.str({"winfo", "height", w.label_frame}), "230");
        // With propagation off, the frame keeps its set size and does not shrink or grow to fit
        // its children.
        EXPECT_EQ(h.str({"pack", "propagate", w.label_frame}), "0");
        EXPECT_EQ(h.str({"winfo", "parent", w.label}), w.about);
        std::string image = h.str({w.label, "cget", "-image"});
        EXPECT_EQ(h.str({"image", "width", image}) + "x" + h.str({"image", "height", image}), "230x230");
        EXPECT_EQ(h.str({w.rolling_text, "cget", "-height"}), "500");

        // The texts are spelled out, the version included, so a change of `shell::version` has to
        // be made here too.
        std::vector<std::string> lines = windows::about_lines(std::string(shell::version));
        EXPECT_EQ(lines[0], "");
        EXPECT_EQ(lines[1], "        Vellumry工具");
        EXPECT_EQ(lines[2], "        版本v3.2.0-pre-1");
        EXPECT_EQ(lines[3], "");
        EXPECT_EQ(lines.back(), "        ");
        // Each line is either empty or indented by eight blanks; the last one consists of the
        // indent alone.
        for (const std::string& line : lines)
            EXPECT_TRUE(line.empty() || line.rfind("        ", 0) == 0) << "'" << line << "'";

        // The lines twice, 18 pixels apart, moving up.
        auto items = h.call({w.rolling_text, "find", "all"}).elements();
        ASSERT_EQ(items.size(), 2 * lines.size());
        std::vector<double> ys;
        for (size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(h.str({w.rolling_text, "itemcget", items[i], "-text"}), lines[i % lines.size()]);
            ys.push_back(std::stod(h.call({w.rolling_text, "coords", items[i]}).elements()[1].str()));
        }
        // The loop crosses from the first copy into the second, so the seam must be 18 pixels as
        // well. No events are handled between the readings, so the scrolling cannot move one line
        // and not the next.
        for (size_t i = 1; i < ys.size(); ++i) EXPECT_EQ(ys[i] - ys[i - 1], 18);
        double first = ys[0];
        // Waits for a move of at least three pixels rather than an exact position, since the
        // number of scroll steps between two looks is not fixed.
        EXPECT_TRUE(pump_until(h, [&] {
            return std::stod(h.call({w.rolling_text, "coords", items[0]}).elements()[1].str()) <= first - 3;
        }));
        // Closed while it scrolls: its timer ends with it.
        h.call({"destroy", w.about});
        bool later = false;
        // Keeps the event loop going for another 100 ms, time in which a scroll timer left behind
        // would fire on the destroyed canvas.
        h.call({"after", 100, h.add_action([&] { later = true; })});
        EXPECT_TRUE(pump_until(h, [&] { return later; }));
    });
}

// 打開除錯視窗: asked once when no console exists; "no" changes nothing, "yes" makes and shows the
// console, and later presses show it without asking. Started with --debug-mode it is never asked.
TEST(SettingsWindow, TheDebugConsoleButton) {
    {
        AppRun r;
        r.run({"--no-background"}, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            windows::SettingsWindow& w = app.settings_window();
            const std::string button = w.widget("btn_open_debug_window_btn");
            r.fake.answers = {false};
            h.call({button, "invoke"});
            EXPECT_FALSE(app.debug_mode());
            EXPECT_EQ(app.debug_window(), nullptr);
            r.fake.answers = {true};
            h.call({button, "invoke"});
            EXPECT_TRUE(app.debug_mode());
            ASSERT_NE(app.debug_window(), nullptr);
            const std::string console = app.debug_window()->path();
            EXPECT_TRUE(pump_until(h, [&] { return h.str({"winfo", "ismapped", console}) == "1"; }));
            // Hidden first, so that the third press has something to bring back: the state must go
            // from withdrawn to normal.
            h.call({"wm", "withdraw", console});
            h.call({button, "invoke"});
            EXPECT_TRUE(pump_until(h, [&] { return h.str({"wm", "state", console}) == "normal"; }));
            EXPECT_EQ(app.debug_window()->path(), console) << "the same console";
        });
        // This record is not cleared between the presses, so it covers all three of them, and two
        // entries mean that the third asked nothing.
        std::vector<std::string> kinds;
        for (const auto& c : r.fake.calls) kinds.push_back(c.kind + "|" + c.title);
        EXPECT_EQ(kinds, (std::vector<std::string>{"yes_no|資訊", "yes_no|資訊"})) << "asked twice, not a third time";
        EXPECT_EQ(r.fake.calls[1].text, windows::SettingsWindow::debug_question);
    }
    {
        AppRun r;
        r.run({"--no-background", "--debug-mode"}, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            windows::SettingsWindow& w = app.settings_window();
            // With --debug-mode the console exists as soon as the callback starts, so it can be
            // used without a press.
            const std::string console = app.debug_window()->path();
            h.call({"wm", "withdraw", console});
            h.call({w.widget("btn_open_debug_window_btn"), "invoke"});
            EXPECT_TRUE(pump_until(h, [&] { return h.str({"wm", "state", console}) == "normal"; }));
        });
        EXPECT_TRUE(r.fake.calls.empty());
    }
}

// 將排程加入系統啟動項: the entry is written, its box shown and the settings window gets the focus.
TEST(SettingsWindow, TheStartWithTheSystemButton) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        windows::SettingsWindow& w = app.settings_window();
        // In place before the press, because the focus request is made while the button's handler
        // runs.
        testing_support::FocusRequests focus(h);
        h.call({w.widget("btn7"), "invoke"});
        EXPECT_TRUE(std::filesystem::exists(r.autostart / "autostart" / "vellumry-autorun.desktop"));
        ASSERT_EQ(r.fake.calls.size(), 1u);
        EXPECT_EQ(r.fake.calls[0].text, "加入開機啟動項成功!");
        EXPECT_EQ(focus.asked, std::vector<std::string>{"-force " + w.settings});
    });
}

// A picture that cannot be read: reported on standard error; the window stays, without picture or text.
TEST(AboutWindow, AnUnreadablePictureIsReported) {
    AppRun r;
    // Replaced before the run so that the window meets the broken picture when it is made.
    write_bytes(r.folder / "assets" / "vellumry.png", "no picture here");
    testing_support::CaptureLog log;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        windows::AboutWindow& w = app.about_window();
        // The title is still set, which tells a window left without its content from one that was
        // never made.
        EXPECT_EQ(h.str({"wm", "title", w.about}), "關於");
        EXPECT_FALSE(h.window_exists(w.label));
        EXPECT_FALSE(h.window_exists(w.rolling_text));
    });
    // Only the start of the line is fixed; the whole output is printed if it is missing.
    EXPECT_NE(log.err().find("[err]無法讀取圖片 "), std::string::npos) << log.err();
    EXPECT_TRUE(r.fake.calls.empty());
}
