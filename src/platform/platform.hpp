#pragma once
// What the program needs of the operating system, behind small functions. platform/linux/ implements
// them for a Linux desktop, platform/windows/ for Windows; CMake builds one side.
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace platform {

// ---- process start ----

// Gives the process its identity on the desktop ("Tarnwick.Vellumry"). On X11 the window class set by
// the Tk host plays this part, so the Linux side has nothing to do.
void set_app_identity(std::string_view id);
// Opens the standard streams that the process lacks on the null device, before any other file is
// opened, keeps a closed reader of a pipe from killing the process, and remembers the streams and the
// environment for the programs the process starts (remember_standard_streams and
// remember_environment in platform/launcher.hpp).
void ensure_standard_streams();
// Absolute path of the running executable.
std::string executable_path();
// The folder that holds the running executable, by the system's path rules (on Windows the text
// before the last backslash; a drive's root keeps its own, "C:\").
std::string program_folder();
// The folder `relative` (forward slashes, e.g. "lib/tcl8.6") inside the program's folder, where the
// program carries its own copy of a library's scripts: on Windows, when that folder is there; empty
// where the system provides them (Linux) or the folder is missing, for the library's own search.
std::string carried_folder(std::string_view relative);
// The user's own folder for run-time files, which no other user can write to: on Linux
// $XDG_RUNTIME_DIR, else "vellumry-<uid>" inside $TMPDIR or /tmp, made private when missing. Raises
// core::Error when that folder is not safely the user's (another owner, open to others, a link).
std::string temp_dir();
// Joins two path parts with the platform's separator (none added when `a` already ends with one).
std::string join_path(const std::string& a, const std::string& b);

// ---- this machine ----

// How many processors this process may run on (its affinity), at least 1.
unsigned usable_processors();
// The local wall-clock time of `t` (the fields of std::tm); all zero when the system cannot tell it.
std::tm local_time(std::time_t t);

// ---- files ----

// True when something exists at `path`, following symbolic links.
bool path_exists(const std::string& path);
// True when anything is at `path`, a symbolic link that leads nowhere included.
bool anything_at(const std::string& path);
// Makes `path` the working directory; raises core::Error when it cannot.
void change_directory(const std::string& path);

// What tells one state of a file from another (following symbolic links).
struct FileStatus {
    bool regular = false;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};
// The status of the file at `path`; raises core::MissingFileError when nothing is there and
// core::Error ("[Errno n] text: 'path'") when it cannot be examined.
FileStatus file_status(const std::string& path);

// Whether the regular file at `path` is a program this system starts directly (on Linux: executable
// by someone, and beginning with an ELF header or "#!").
bool is_native_program(const std::string& path);

// ---- modules ----

// Loads the module `file_name` from the executable's own folder; nothing (and the reason in `error`)
// when it cannot be loaded. A loaded module stays for the life of the process.
void* load_module_beside_executable(const std::string& file_name, std::string* error);
// The address of `symbol` in a loaded module, or null.
void* module_symbol(void* module, const char* symbol);

// ---- single instance ----

// Held for the life of the process; releasing it deletes the lock file.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
};

enum class LockOutcome { taken, held_elsewhere };

struct LockAttempt {
    LockOutcome outcome;
    std::unique_ptr<InstanceLock> lock; // set when taken
};

// Takes the single-instance lock on the file at `path`. Any failure other than "another process
// holds it" raises core::Error, and so does a lock file that belongs to another user.
LockAttempt take_instance_lock(const std::string& path);

// ---- loopback exchange ----

struct Exchange {
    bool ok = false;
    bool refused = false; // not ok because the connection was refused (nothing listens)
    std::string reply;    // raw bytes received (ok)
    std::string error;    // the system's text of the network error, or the check's (not ok)
};

// Connects to ip:port over TCP/IPv4, sends `request` whole, receives once (at most `max_reply`
// bytes) and closes. Connecting and receiving are each bounded by `timeout`. `before_send`, when
// given, runs once connected and before anything is sent: a text it returns ends the exchange as
// failed with that text, nothing sent.
Exchange tcp_request(const std::string& ip, uint16_t port, std::string_view request, size_t max_reply,
                     std::chrono::milliseconds timeout, const std::function<std::string()>& before_send = {});

} // namespace platform
