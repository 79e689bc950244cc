#include <gtest/gtest.h>

#include "core/error.hpp"
#include "platform/platform.hpp"
#include "shell/guard.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/capture_log.hpp"
#include "support/temp_dir.hpp"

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
