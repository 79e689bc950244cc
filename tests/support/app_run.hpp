#pragma once
// Builds the whole application in-process with fake dialogs and a recording launcher, runs a check
// right before the event loop, then ends the run.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "support/fake_launcher.hpp"
#include "shell/vellumry.hpp"
#include "support/program_folder.hpp"
#include "support/fake_dialogs.hpp"
#include "support/temp_dir.hpp"
#include "ui/host.hpp"
#include "ui/tk_dialogs.hpp"

namespace testing_support {

// Forwards to a launcher the test keeps while the application owns this one.
class LauncherRef : public platform::Launcher {
public:
    explicit LauncherRef(platform::Launcher& to) : to_(to) {}
    platform::LaunchResult open_path(const std::string& p) override { return to_.open_path(p); }
    platform::LaunchResult open_url(const std::string& u) override { return to_.open_url(u); }
    platform::LaunchResult start_program(const std::string& p) override { return to_.start_program(p); }

private:
    platform::Launcher& to_;
};

struct AppRun {
    ProgramFolder folder;
    std::unique_ptr<ui::Host> host;
    ui::FakeDialogs fake;
    ui::FakeDialogs* dialogs = &fake;
    // Tk's real boxes instead of the fake (a test that answers them itself, or ends the run under them).
    bool real_dialogs = false;
    platform::FakeLauncher launcher;
    // What maps network drives (the system's when empty).
    std::function<std::unique_ptr<platform::NetDrive>(platform::ProcessRunner&)> make_net_drive;
    // The loopback server's port: any free one, never the machine's fixed port.
    std::uint16_t port = 0;
    // Where the start-with-system entry goes.
    TempDir autostart;
    // The session bus of the tray icon: none unless the test brings its own.
    std::string bus_address = "unix:path=/nonexistent/vellumry-test-bus";
    // Changes the scheduler's clocks and wait (the system's when empty).
    std::function<void(background::SchedulerHooks&)> adjust_scheduler_hooks;
    // Runs on the application's host as soon as it is made, before any window is built.
    std::function<void(ui::Host&)> on_host_made;

    // Runs the application; `check` runs before the event loop. Unless `check` ends the run itself
    // (or `keep_running` asks for the loop to go on), the root window is destroyed afterwards.
    void run(std::vector<std::string> argv, const std::function<void(shell::Vellumry&)>& check,
             bool keep_running = false) {
        shell::Vellumry::Services s;
        s.argv = std::move(argv);
        s.host_slot = &host;
        s.make_dialogs = [this](ui::Host& h) -> std::unique_ptr<ui::Dialogs> {
            if (on_host_made) on_host_made(h);
            if (real_dialogs) return std::make_unique<ui::TkDialogs>(h);
            return std::make_unique<ui::DialogsRef>(fake);
        };
        s.make_launcher = [this] { return std::make_unique<LauncherRef>(launcher); };
        s.make_net_drive = make_net_drive;
        s.port = port;
        s.autostart_folder = utf8(autostart / "autostart");
        s.bus_address = bus_address;
        s.adjust_scheduler_hooks = adjust_scheduler_hooks;
        s.before_main_loop = [&](shell::Vellumry& app) {
            check(app);
            if (!keep_running) app.host().call_quietly({"destroy", "."});
        };
        shell::Vellumry app(std::move(s));
    }
};

// Handles events until `condition` holds or `limit_ms` have passed.
template <class F>
bool pump_until(ui::Host& host, F condition, int limit_ms = 5000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (!host.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace testing_support
