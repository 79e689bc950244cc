#pragma once
// Running an outside program to its end: started from an argv array (no shell), its standard input on
// the null device so that no prompt (a password question) can block it, bounded in time. Used where
// the program needs a command's result (the network-drive mapping); opening books and files goes
// through the Launcher, which does not wait.
#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

struct RunRequest {
    // The program (looked up in PATH) and its arguments, each passed as one word.
    std::vector<std::string> argv;
    // Keep what the program writes to standard output (else it goes where the process's own output
    // went at its start, as does its standard error, never into the debug console).
    bool capture_stdout = false;
    // Keep what it writes to standard error (the reason a command gives for its failure), up to
    // max_kept_errors bytes; else it goes where the process's own went at its start.
    bool capture_stderr = false;
    // Past this the program's process group is killed and reaped.
    std::chrono::milliseconds timeout{30000};
};

struct RunResult {
    enum class End {
        exited,      // ended by itself: `status` is its exit status
        signalled,   // ended by a signal: `status` is 128 + the signal
        timed_out,   // killed after the time-out: `status` as for signalled
        stopped,     // killed because the caller asked to stop (the end of the run)
        not_started, // could not start: `error` is the system's text
    };
    End end = End::not_started;
    int status = -1;
    std::string error;
    std::string output; // standard output when captured
    std::string errors; // standard error when captured (its first max_kept_errors bytes)

    bool ok() const { return end == End::exited && status == 0; }
};

// How much of a command's standard error a run keeps.
inline constexpr std::size_t max_kept_errors = 64 * 1024;

class ProcessRunner {
public:
    virtual ~ProcessRunner() = default;
    // Runs the program and waits for its end, the time-out or `stop` (the process group is killed
    // and reaped in both latter cases). Thread-safe; never raises for the program's failures.
    virtual RunResult run(const RunRequest& request, std::stop_token stop) = 0;
};

// The runner of this system.
std::unique_ptr<ProcessRunner> make_process_runner();

// How a run ended, for a log or a box: the argv joined by blanks, " 結束代碼: " and the status (with
// " 逾時(30秒)" after a time-out, the seconds of the request's), or the program, ": " and the
// system's text when it could not start. The standard error it kept follows on lines of its own,
// without blanks at its ends and cut to max_shown_errors bytes (at a character's start, with "…").
std::string describe_run(const RunRequest& request, const RunResult& result);
inline constexpr std::size_t max_shown_errors = 1000;

} // namespace platform
