#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "catalogue/open_book.hpp"
#include "core/error.hpp"
#include "imaging/picture.hpp"
#include "platform/platform.hpp"
#include "shell/function_manager.hpp"
#include "shell/guard.hpp"
#include "shell/tool_bar.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/capture_log.hpp"
#include "support/temp_dir.hpp"
#include "ui/rounded.hpp"

using testing_support::AppRun;
using testing_support::pump_until;

TEST(Application, BuildsTheRootWindowAndReturnsWhenTheLoopEnds) {
    AppRun r;
    bool checked = false;
    r.run({}, [&](shell::Vellumry& app) {
        checked = true;
        EXPECT_EQ(app.host().str({"wm", "title", "."}), "Vellumry工具");
        EXPECT_EQ(app.host().str({"wm", "state", "."}), "normal");
        EXPECT_EQ(app.host().str({"winfo", "class", "."}), "Vellumry");
        EXPECT_FALSE(app.no_background());
        EXPECT_FALSE(app.debug_mode());
        EXPECT_FALSE(app.start_background_only());
        EXPECT_TRUE(r.dialogs->calls.empty());
    });
    EXPECT_TRUE(checked);
    EXPECT_FALSE(r.host->root_alive());
}

TEST(Application, SwitchesAndUnknownArgumentsAreApplied) {
    AppRun r;
    testing_support::CaptureLog log;
    r.run({"one", "--b", "two", "--no-background", "--deb"}, [&](shell::Vellumry& app) {
        EXPECT_EQ(app.host().str({"wm", "state", "."}), "withdrawn");
        EXPECT_TRUE(app.start_background_only());
        EXPECT_TRUE(app.no_background());
        EXPECT_TRUE(app.debug_mode());
    });
    EXPECT_EQ(log.out().substr(0, log.out().find("[info]")), "[warn]未知的引數: one\n\n[warn]未知的引數: two\n\n");
    ASSERT_EQ(r.dialogs->calls.size(), 1u);
    EXPECT_EQ(r.dialogs->calls[0].kind, "info");
    EXPECT_EQ(r.dialogs->calls[0].title, "引數讀取器");
    EXPECT_EQ(r.dialogs->calls[0].text, "以下引數無法被正確解析:\n未知的引數: one\n未知的引數: two\n");
}

TEST(Application, HelpAndUsageErrorsEndTheProcessWithTheirStatus) {
    const std::pair<const char*, int> cases[] = {{"--help", 0}, {"--background=1", 2}};
    for (auto [arg, status] : cases) {
        AppRun r;
        testing_support::CaptureLog log;
        try {
            r.run({arg}, [](shell::Vellumry&) { ADD_FAILURE() << "the run must end before the loop"; });
            ADD_FAILURE() << "no exit request for " << arg;
        } catch (const core::ExitRequest& e) {
            EXPECT_EQ(e.status, status);
        }
        EXPECT_EQ(status == 0 ? log.err() : log.out(), "");
    }
}

TEST(Application, AMissingAssetStopsTheConstruction) {
    AppRun r;
    std::filesystem::remove(r.folder / "assets/transparent.png");
    try {
        r.run({}, [](shell::Vellumry&) {});
        ADD_FAILURE() << "construction went on without an asset";
    } catch (const core::MissingFileError& e) {
        // Joined by the system's rule: "/" on Linux, "\\" on Windows.
        EXPECT_EQ(std::string(e.what()),
                  "資源 " + platform::join_path(platform::join_path(r.folder.root(), "assets"), "transparent.png") + " 遺失");
    }
}

// A start that fails once the main window exists: the start-up guard shows its boxes on the same
// screen, and while they wait nothing that the gone application object bound or registered runs.
TEST(Application, TheGuardsBoxesAfterAFailedStartRunNothingOfTheGoneApplication) {
    AppRun r;
    testing_support::CaptureLog log;
    // A picture cut short: the start fails while the feature buttons are made.
    std::string png = testing_support::read_bytes(r.folder / "assets/open_book.png");
    testing_support::write_bytes(r.folder / "assets/open_book.png", png.substr(0, png.size() / 2));
    r.fake.during = [&](const ui::FakeDialogs::Call&) {
        // As a real box waits: the main window maps, is resized and events run.
        ui::Host& h = *r.host;
        EXPECT_EQ(h.str({"winfo", "exists", ".openbook"}), "0") << "the failed run's windows are gone";
        h.call_quietly({"wm", "deiconify", "."});
        pump_until(h, [&] { return h.str({"winfo", "ismapped", "."}) == "1"; });
        h.call_quietly({"wm", "geometry", ".", "900x700"});
        h.update();
    };
    shell::GuardEnv env;
    env.now = [] { return 1.0; };
    env.extract = [] { return false; };
    env.dialogs = [&]() -> ui::Dialogs& { return r.fake; };
    shell::run_guarded([&] { r.run({"--no-background"}, [](shell::Vellumry&) { ADD_FAILURE() << "the start fails"; }); },
                       0.0, env);
    ASSERT_EQ(r.fake.calls.size(), 2u);
    EXPECT_EQ(r.fake.calls[0].kind + "/" + r.fake.calls[0].title, "error/錯誤");
    EXPECT_EQ(r.fake.calls[0].text.rfind("無法啟動工具主函數。 ", 0), 0u) << r.fake.calls[0].text;
    EXPECT_EQ(r.fake.calls[1].title, "Traceback");
    EXPECT_EQ(log.err(), "");
}

// The main window shows for the first time with all it holds: nothing shows it while it is built. The
// hidden open-book window, which is not part of it, is built from the event loop after that (with
// --background, whose main window stays hidden, as soon as the loop runs).
TEST(Application, TheMainWindowFirstShowsWholeAndTheOpenBookWindowIsBuiltAfter) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        bool shows;
    };
    const Case cases[] = {
        {"a plain start", {"--no-background"}, true},
        {"a background start", {"--no-background", "--background"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppRun r;
        testing_support::CaptureLog log;
        // What the main window holds when it is first shown.
        ui::Binding first_map;
        std::optional<std::vector<std::string>> shown_with;
        std::string cursor_at_map = "unset";
        r.on_host_made = [&](ui::Host& h) {
            first_map = h.on_event_once(".", "<Map>", [&] {
                cursor_at_map = h.str({".fmr.feature0", "cget", "-cursor"});
                shown_with.emplace();
                for (const ui::Obj& child : h.call({"winfo", "children", "."}).elements()) shown_with->push_back(child.str());
            });
        };
        r.run(c.argv, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            auto open_book_built = [&] { return h.str({"winfo", "exists", ".openbook"}) == "1"; };
            EXPECT_FALSE(open_book_built());
            if (c.shows) {
                ASSERT_TRUE(pump_until(h, [&] { return shown_with.has_value(); }));
                const std::vector<std::string> whole = {app.fmr().path, app.tool_bar().path()};
                for (const std::string& part : whole)
                    EXPECT_NE(std::find(shown_with->begin(), shown_with->end(), part), shown_with->end()) << part;
                EXPECT_EQ(std::find(shown_with->begin(), shown_with->end(), ".openbook"), shown_with->end());
            }
            ASSERT_TRUE(pump_until(h, open_book_built));
            // The buttons' hand cursor comes once the window has shown, and never before.
            std::vector<std::string> buttons;
            for (const auto& b : app.btn_list()) buttons.push_back(b->path());
            for (const auto& b : app.tool_bar().buttons()) buttons.push_back(b->path());
            ASSERT_EQ(buttons.size(), 9u);
            auto cursors_are = [&](const std::string& cursor) {
                return std::all_of(buttons.begin(), buttons.end(),
                                   [&](const std::string& b) { return h.str({b, "cget", "-cursor"}) == cursor; });
            };
            if (c.shows) {
                EXPECT_EQ(cursor_at_map, "");
                EXPECT_TRUE(pump_until(h, [&] { return cursors_are("hand2"); }));
            } else {
                EXPECT_TRUE(cursors_are(""));
            }
            EXPECT_EQ(h.str({"winfo", "ismapped", "."}) == "1", c.shows);
            EXPECT_EQ(shown_with.has_value(), c.shows);
            EXPECT_EQ(h.str({"wm", "state", ".openbook"}), "withdrawn");
            // The window built from the loop is the one the application uses.
            EXPECT_EQ(app.OpenBook().window, ".openbook");
        });
        EXPECT_TRUE(r.dialogs->calls.empty());
        EXPECT_EQ(log.err(), "");
    }
}

// The open-book window is built from the event loop; when it cannot be built the start fails as it
// would while the main window is built.
TEST(Application, AnOpenBookWindowThatCannotBeBuiltFailsTheStart) {
    AppRun r;
    testing_support::write_bytes(r.folder / "assets/open_book.ico", "not an icon");
    try {
        r.run({"--no-background"}, [](shell::Vellumry&) {}, /*keep_running=*/true);
        ADD_FAILURE() << "the start went on without its open-book window";
    } catch (const core::Error& e) {
        EXPECT_NE(std::string(e.what()).find("open_book.ico"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(r.host->root_alive());
}

// Each button of the main window shows its own picture at its size: the pictures are decoded on a thread
// of their own while the rest is set up, and each must reach its own button.
TEST(Application, TheMainWindowShowsEachPictureAtItsSize) {
    struct Shown {
        std::string widget;
        const char* asset;
        int size;
    };
    const Shown shown[] = {
        {".fmr.feature0", "open_book.png", 100},  {".fmr.feature1", "edit_book.png", 100},
        {".fmr.feature2", "search_icon.png", 100}, {".fmr.feature3", "beach_ball.png", 95},
        {".fmr.feature4", "download.png", 95},     {".fmr.feature5", "clock.png", 100},
        {".tool_bar.b0", "about.png", 32},         {".tool_bar.b1", "settings_icon.png", 32},
        {".tool_bar.b2", "refresh.png", 32},
    };
    AppRun r;
    testing_support::CaptureLog log;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        // Every twelfth pixel of the photo against the picture decoded here.
        auto same_pixels = [&](const std::string& image, const imaging::Picture& p) -> ::testing::AssertionResult {
            if (std::stoi(h.str({"image", "width", image})) != p.width ||
                std::stoi(h.str({"image", "height", image})) != p.height)
                return ::testing::AssertionFailure() << image << " is " << h.str({"image", "width", image}) << "x"
                                                     << h.str({"image", "height", image});
            for (int i = 0; i < p.width * p.height; i += 12) {
                int x = i % p.width, y = i / p.width;
                const std::uint8_t* px = p.pixel(x, y);
                std::string want = std::to_string(px[0]) + " " + std::to_string(px[1]) + " " + std::to_string(px[2]);
                std::string got = h.str({image, "get", x, y});
                if (got != want) return ::testing::AssertionFailure() << image << " at " << x << "," << y << ": " << got;
            }
            return ::testing::AssertionSuccess();
        };
        for (const Shown& s : shown) {
            SCOPED_TRACE(s.widget);
            std::string image = h.str({s.widget, "itemcget", "image", "-image"});
            imaging::Picture p = imaging::open_picture_resized(testing_support::utf8(r.folder / "assets" / s.asset),
                                                               s.size, s.size);
            EXPECT_TRUE(same_pixels(image, p));
        }
    });
    EXPECT_TRUE(r.dialogs->calls.empty());
    EXPECT_EQ(log.err(), "");
}
