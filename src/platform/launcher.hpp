#pragma once
// Opening things on the desktop: a file or folder with its default handler, a web address in the
// default browser, and a program started as an independent process. The features above talk to the
// `Launcher` interface only; tests give them the recording `FakeLauncher` of the test support.
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// What an opening gives back: success, or the system's text of the failure. Ordinary failures (a
// missing file, a program that cannot be run, a path or address holding a NUL character, which the
// system could take only up to it) come back this way and are never thrown.
struct LaunchResult {
    bool ok = true;
    std::string error; // set when not ok, e.g. "[Errno 13] Permission denied"

    static LaunchResult success() { return {}; }
    static LaunchResult failure(std::string text) { return {false, std::move(text)}; }
};

class Launcher {
public:
    virtual ~Launcher() = default;

    // Opens the file or folder at `path` with the desktop's default handler of its type. A relative
    // path is taken against the program folder. A path that names nothing fails at once; the handler
    // itself may still fail later, which is logged with "[err]" (the call has returned by then).
    virtual LaunchResult open_path(const std::string& path) = 0;

    // Opens the web address `url` in the default browser, with "https://" in front when it has no
    // scheme (see with_default_scheme). An opener that cannot start fails at once; one that fails
    // later is logged with "[err]" as for open_path.
    virtual LaunchResult open_url(const std::string& url) = 0;

    // Starts the program at `path` (a relative path is taken against the program folder) with no
    // arguments and does not wait for it. The program runs in the program folder with the remembered
    // environment and standard streams, in a session of its own, and goes on when the launcher ends.
    virtual LaunchResult start_program(const std::string& path) = 0;
};

// The launcher of this system. `program_dir` is the program folder (shell::program().root_dir): the
// base of relative paths and the working directory of everything started (empty: the process's own
// working directory). Children are reaped by a thread the launcher owns; destroying the launcher stops
// that thread without waiting for them.
std::unique_ptr<Launcher> make_launcher(std::string program_dir);

// Keeps duplicates of the process's standard streams as they are now, so that started programs get
// these even after the debug console has redirected standard output and error into itself. Called
// early in the start of the process (ensure_standard_streams does it); calling it again takes the
// streams as they are at that time.
void remember_standard_streams();

// Keeps a copy of the process's environment as it is now: started programs (and openers) get this
// copy, not the variables that libraries loaded later set in the process (libvips sets VIPSHOME).
// Called early in the start of the process (ensure_standard_streams does it); until then children
// get the process's environment as it is at the time.
void remember_environment();

// `url` with "https://" in front when it has no scheme of its own; an empty address stays empty. A
// host with a port ("localhost:8080/x") counts as an address without a scheme.
std::string with_default_scheme(std::string_view url);

} // namespace platform
