#include "shell/startup.hpp"

#include <chrono>
#include <optional>

#include "config/file.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "shell/args.hpp"
#include "shell/base64_assets_data.hpp"
#include "shell/guard.hpp"
#include "shell/hand_off.hpp"
#include "shell/lock_name.hpp"
#include "shell/program.hpp"
#include "shell/vellumry.hpp"
#include "ui/host.hpp"
#include "ui/tk_dialogs.hpp"

namespace shell {
namespace {

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// A Tk host of its own for boxes shown outside a run of the application (its root stays hidden).
std::unique_ptr<ui::Host> host_for_boxes() {
    auto host = ui::Host::create();
    host->call({"wm", "withdraw", "."});
    return host;
}

// Boxes that cannot be shown (Tk cannot start, as without a display): each box's title and text go
// to standard error as one line, and the run goes on as after a box the user closed.
class UnshownDialogs final : public ui::Dialogs {
public:
    void message(ui::BoxKind, const std::string& title, const std::string& text, const std::string&) override {
        tell(title, text);
    }
    // Nobody can answer: the question is told and taken as declined.
    bool ask_yes_no(const std::string& title, const std::string& text, const std::string&) override {
        tell(title, text);
        return false;
    }
    void timed_message(const std::string& message, const std::string& title, ui::BoxKind, int) override {
        tell(title, message);
    }
    std::string input_window(const std::string&, const std::string& initial, const std::string& title,
                             const std::string& input_info, const std::string&) override {
        tell(title, input_info);
        return initial;
    }
    // No dialog can be shown: taken as cancelled.
    std::string choose_directory() override { return {}; }
    std::string open_file() override { return {}; }
    std::string save_file(const std::string&) override { return {}; }

private:
    static void tell(const std::string& title, const std::string& text) {
        core::log::err(title.empty() ? text : title + ": " + text);
    }
};

// Makes the real dialogs (and with them a Tk host) only when a box is shown. When Tk cannot start,
// this box and every later one are told on standard error instead.
class LazyDialogs : public ui::ForwardingDialogs {
public:
    explicit LazyDialogs(std::function<ui::Dialogs&()> make) : make_(std::move(make)) {}
    // Whether the boxes could not be shown and went to standard error instead.
    bool unshown() const { return made_ == &unshown_; }

protected:
    ui::Dialogs& target() override {
        if (!made_) {
            try {
                made_ = &make_();
            } catch (const ui::TclError&) {
                made_ = &unshown_;
            }
        }
        return *made_;
    }

private:
    std::function<ui::Dialogs&()> make_;
    ui::Dialogs* made_ = nullptr;
    UnshownDialogs unshown_;
};

// Reads the switches before any window: help and usage errors end the run here, so they need no
// display. The application reads them again for its own flags.
std::optional<int> status_of_switches(const std::vector<std::string>& argv) {
    ArgsOutcome outcome = parse_arguments(argv);
    switch (outcome.kind) {
    case ArgsOutcome::Kind::help: core::log::write(core::log::Stream::out, outcome.text); return 0;
    case ArgsOutcome::Kind::usage_error: core::log::write(core::log::Stream::err, outcome.text); return 2;
    case ArgsOutcome::Kind::parsed: break;
    }
    return std::nullopt;
}

} // namespace

int run_process(const std::vector<std::string>& argv) {
    // Process identity and standard streams come before anything else.
    platform::set_app_identity("Tarnwick.Vellumry");
    platform::ensure_standard_streams();

    // A start that fails before its window shows the failure in a box of its own where a display can
    // be opened (a desktop user sees no standard error), then ends as it would without the box. The
    // switches that end the run at once (help, usage errors) get no box.
    std::unique_ptr<ui::Host> failure_host;
    std::unique_ptr<ui::Dialogs> failure_dialogs;
    auto failure_box = [&]() -> ui::Dialogs* {
        if (parse_arguments(argv).kind != ArgsOutcome::Kind::parsed) return nullptr;
        try {
            failure_host = host_for_boxes();
        } catch (const std::exception&) {
            return nullptr; // no display: standard error alone tells it
        }
        failure_dialogs = std::make_unique<ui::TkDialogs>(*failure_host);
        return failure_dialogs.get();
    };

    // The program's folder becomes the working directory.
    std::string exe;
    platform::LockAttempt lock{};
    try {
        run_before_window(
            [&] {
                exe = platform::executable_path();
                // Cut by the system's rules: std::filesystem's narrow text is the ANSI code page on
                // Windows, which would spoil a folder named in any other script.
                std::string root_dir = platform::program_folder();
                platform::change_directory(root_dir);
                set_program_root(root_dir);

                // One copy at a time; a second start asks the running copy to show its window.
                std::string lock_path = platform::join_path(platform::temp_dir(), lock_file_name(exe));
                lock = platform::take_instance_lock(lock_path);
            },
            failure_box);
    } catch (...) {
        // Help and usage errors need no run-time folder.
        if (std::optional<int> status = status_of_switches(argv)) return *status;
        throw;
    }
    if (lock.outcome == platform::LockOutcome::held_elsewhere) {
        std::unique_ptr<ui::Host> box_host;
        std::unique_ptr<ui::Dialogs> dialogs;
        LazyDialogs lazy([&]() -> ui::Dialogs& {
            box_host = host_for_boxes();
            dialogs = std::make_unique<ui::TkDialogs>(*box_host);
            return *dialogs;
        });
        hand_off_to_running_copy(lazy);
        return 0;
    }

    if (std::optional<int> status = status_of_switches(argv)) return *status;

    // Writes of config.ini cut short by a kill leave their temporary files beside it.
    config::file::remove_stale_temporaries(program().cfg_path);

    if (!platform::anything_at("assets")) run_before_window([] { auto_extract(); }, failure_box);

    double start_time = wall_clock_seconds();
    std::unique_ptr<ui::Host> host;       // the application's host; outlives the application object
    std::unique_ptr<ui::Host> guard_host; // made when the application's root window is gone
    std::unique_ptr<ui::Dialogs> guard_dialogs;
    LazyDialogs lazy([&]() -> ui::Dialogs& {
        ui::Host* on = host && host->root_alive() ? host.get() : nullptr;
        if (on) {
            // The main window of the failed run, empty or half built, goes out of the box's way.
            on->call_quietly({"wm", "withdraw", "."});
        } else {
            guard_host = host_for_boxes();
            on = guard_host.get();
        }
        guard_dialogs = std::make_unique<ui::TkDialogs>(*on);
        return *guard_dialogs;
    });
    GuardEnv env;
    env.now = wall_clock_seconds;
    env.extract = auto_extract;
    env.dialogs = [&]() -> ui::Dialogs& { return lazy; };
    run_guarded(
        [&] {
            Vellumry::Services services;
            services.argv = argv;
            services.host_slot = &host;
            Vellumry app(std::move(services));
        },
        start_time, env);
    // A start that failed where no box could tell it (no display) ends with a failure status.
    return lazy.unshown() ? 1 : 0;
}

} // namespace shell
