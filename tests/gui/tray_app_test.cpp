// The application with its tray icon, each run on a session bus of the test's own: the main window's
// close button, and the menu working the window from the tray thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "core/error.hpp"
#include "shell/vellumry.hpp"
#include "windows/debug_window.hpp"
#include "support/app_run.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "support/tray_bus.hpp"
#include "support/x_windows.hpp"

using testing_support::AppRun;
using testing_support::CaptureLog;
using testing_support::FakeWatcher;
using testing_support::PrivateBus;
using testing_support::pump_until;
using testing_support::TrayClient;

namespace {

const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

std::string close_handler(ui::Host& h) { return h.str({"wm", "protocol", ".", "WM_DELETE_WINDOW"}); }

// The main window as the window manager knows it, once it is shown.
std::optional<testing_support::ManagedWindow> shown_main_window(ui::Host& h) {
    if (!pump_until(h, [&] { return h.str({"winfo", "ismapped", "."}) == "1"; })) return std::nullopt;
    h.update();
    return testing_support::managed_window_holding(static_cast<Display*>(h.native_display()),
                                                   std::stoul(h.str({"winfo", "id", "."}), nullptr, 0));
}

bool viewable(ui::Host& h, Window w) {
    auto m = testing_support::managed_window(static_cast<Display*>(h.native_display()), w);
    return m && m->viewable;
}

// Runs the application; the status it asked to end with, if any.
std::optional<int> run_app(AppRun& r, std::vector<std::string> argv, const std::function<void(shell::Vellumry&)>& check) {
    try {
        r.run(std::move(argv), check, /*keep_running=*/true);
    } catch (const core::ExitRequest& e) {
        return e.status;
    }
    return std::nullopt;
}

} // namespace

TEST(TrayApp, WhileTheIconShowsClosingHidesAndTheMenuShowsTheWindowAndQuits) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    FakeWatcher watcher(bus.address());
    AppRun r;
    r.bus_address = bus.address();
    CaptureLog log;
    bool checked = false;
    std::optional<int> status = run_app(r, {}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        ASSERT_TRUE(pump_until(h, [&] { return watcher.registrations().size() == 1 && !close_handler(h).empty(); }));
        auto main_window = shown_main_window(h);
        ASSERT_TRUE(main_window);
        // A call to the icon after the watcher's answer: the icon has taken the answer.
        TrayClient client(bus.address(), service);
        EXPECT_EQ(client.menu_labels(), (std::vector<std::string>{"打開視窗", "重新啟動排程", "退出"}));
        // The window manager's close button hides the window; the program goes on.
        testing_support::request_close(static_cast<Display*>(h.native_display()), main_window->id);
        ASSERT_TRUE(pump_until(h, [&] { return h.str({"wm", "state", "."}) == "withdrawn"; }));
        h.update();
        EXPECT_FALSE(viewable(h, main_window->id));
        EXPECT_EQ(client.event(1), "");
        ASSERT_TRUE(pump_until(h, [&] { return h.str({"winfo", "ismapped", "."}) == "1"; }));
        h.update();
        EXPECT_TRUE(viewable(h, main_window->id));
        EXPECT_EQ(client.event(3), "");
        ASSERT_TRUE(pump_until(h, [&] { return !h.root_alive(); }));
        checked = true;
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(status, 0);
    EXPECT_NE(log.out().find("[info]背景程式已創建\n"), std::string::npos) << log.out();
    EXPECT_EQ(log.err(), "");
}

// Without an icon a hidden window could never be brought back from the tray: closing it ends the
// program, as without the background service.
TEST(TrayApp, WithoutAnIconClosingTheWindowEndsTheProgram) {
    struct Case {
        const char* what;
        bool bus;
    };
    const Case cases[] = {{"no session bus", false}, {"a bus without a notification area", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PrivateBus bus;
        ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
        AppRun r;
        if (c.bus) r.bus_address = bus.address();
        CaptureLog log;
        bool closed = false;
        std::optional<int> status = run_app(r, {}, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            ASSERT_TRUE(pump_until(h, [&] {
                return !close_handler(h).empty() && log.err().find("[warn]") != std::string::npos;
            }));
            auto main_window = shown_main_window(h);
            ASSERT_TRUE(main_window);
            testing_support::request_close(static_cast<Display*>(h.native_display()), main_window->id);
            closed = pump_until(h, [&] { return !h.root_alive(); });
        });
        EXPECT_TRUE(closed);
        EXPECT_EQ(status, std::nullopt) << "a plain end of the run";
        EXPECT_EQ(log.err().rfind("[warn]", 0), 0u) << log.err();
        EXPECT_EQ(testing_support::lines_of(log.err()).size(), 1u) << log.err();
    }
}

// The icon comes when a notification area does: from then on closing hides.
TEST(TrayApp, ClosingHidesOnceAWatcherCameLater) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    AppRun r;
    r.bus_address = bus.address();
    CaptureLog log;
    std::optional<FakeWatcher> watcher;
    run_app(r, {}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        ASSERT_TRUE(pump_until(h, [&] { return log.err().find("[warn]") != std::string::npos; }));
        watcher.emplace(bus.address());
        ASSERT_TRUE(pump_until(h, [&] { return watcher->registrations().size() == 1; }));
        auto main_window = shown_main_window(h);
        ASSERT_TRUE(main_window);
        // A call to the icon after the watcher's answer: the icon has taken the answer.
        EXPECT_EQ(TrayClient(bus.address(), service).menu_labels().size(), 3u);
        testing_support::request_close(static_cast<Display*>(h.native_display()), main_window->id);
        ASSERT_TRUE(pump_until(h, [&] { return !h.root_alive() || h.str({"wm", "state", "."}) == "withdrawn"; }));
        EXPECT_TRUE(h.root_alive());
        h.call_quietly({"destroy", "."});
    });
}

TEST(TrayApp, WithNoBackgroundTkKeepsItsOwnCloseAndNoIconIsMade) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    FakeWatcher watcher(bus.address());
    AppRun r;
    r.bus_address = bus.address();
    CaptureLog log;
    bool closed = false;
    std::optional<int> status = run_app(r, {"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        auto main_window = shown_main_window(h);
        ASSERT_TRUE(main_window);
        h.update();
        EXPECT_EQ(close_handler(h), "");
        testing_support::request_close(static_cast<Display*>(h.native_display()), main_window->id);
        closed = pump_until(h, [&] { return !h.root_alive(); });
    });
    EXPECT_TRUE(closed);
    EXPECT_EQ(status, std::nullopt);
    EXPECT_TRUE(watcher.registrations().empty());
    EXPECT_EQ(log.out().find("背景程式"), std::string::npos);
    EXPECT_EQ(log.err(), "");
}

// 重新啟動排程 restarts the scheduler on the tray thread: the UI thread is not needed for it.
TEST(TrayApp, TheMenuRestartsTheSchedulerWithoutTheUiThread) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    FakeWatcher watcher(bus.address());
    AppRun r;
    r.bus_address = bus.address();
    CaptureLog log;
    run_app(r, {}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        ASSERT_TRUE(pump_until(h, [&] { return watcher.registrations().size() == 1; }));
        ASSERT_EQ(app.schedule_threads().started(), 1u);
        EXPECT_EQ(TrayClient(bus.address(), service).event(2), "");
        // No events handled meanwhile.
        EXPECT_TRUE(testing_support::eventually([&] { return app.schedule_threads().started() == 2; }));
        EXPECT_TRUE(app.schedule_threads().running());
        h.call_quietly({"destroy", "."});
    });
    EXPECT_EQ(log.err(), "");
}

// With the debug console from the start the menu has a fourth item, which shows the console.
TEST(TrayApp, WithTheDebugConsoleTheMenuHasItsFourthItemWhichShowsTheConsole) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    FakeWatcher watcher(bus.address());
    AppRun r;
    r.bus_address = bus.address();
    bool shown = false;
    run_app(r, {"--debug-mode"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        ASSERT_TRUE(pump_until(h, [&] { return watcher.registrations().size() == 1; }));
        ASSERT_NE(app.debug_window(), nullptr);
        const std::string console = app.debug_window()->path();
        app.debug_window()->close_warning();
        h.update();
        ASSERT_EQ(h.str({"winfo", "ismapped", console}), "0");
        TrayClient client(bus.address(), service);
        EXPECT_EQ(client.menu_labels(),
                  (std::vector<std::string>{"打開視窗", "重新啟動排程", "退出", "打開除錯視窗"}));
        EXPECT_EQ(client.event(4), "");
        shown = pump_until(h, [&] { return h.str({"winfo", "ismapped", console}) == "1"; });
        h.call_quietly({"destroy", "."});
    });
    EXPECT_TRUE(shown);
}

// Started hidden, the window comes from the tray.
TEST(TrayApp, StartedInTheBackgroundTheMenuShowsTheWindow) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    FakeWatcher watcher(bus.address());
    AppRun r;
    r.bus_address = bus.address();
    bool shown = false;
    run_app(r, {"--background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        ASSERT_TRUE(pump_until(h, [&] { return watcher.registrations().size() == 1; }));
        h.update();
        EXPECT_EQ(h.str({"winfo", "ismapped", "."}), "0");
        EXPECT_EQ(TrayClient(bus.address(), service).event(1), "");
        shown = shown_main_window(h).has_value();
        h.call_quietly({"destroy", "."});
    });
    EXPECT_TRUE(shown);
}
