#pragma once
// What the shared tests expect differently of the two systems the program is built for, and the few
// system calls they need, kept here so that the test files themselves never ask which system they are
// built for. A row that cannot exist on one system says why where it is left out.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <process.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace testing_support {

#ifdef _WIN32
inline constexpr bool on_windows = true;
#else
inline constexpr bool on_windows = false;
#endif

// The separator the platform's path join puts between two parts.
inline constexpr char path_separator = on_windows ? '\\' : '/';

// `a` and `b` joined as the platform joins paths (the separator between them).
inline std::string joined(std::string_view a, std::string_view b) {
    return std::string(a) + path_separator + std::string(b);
}

// The id of this process.
inline std::uint32_t this_process_id() {
#ifdef _WIN32
    return static_cast<std::uint32_t>(::_getpid());
#else
    return static_cast<std::uint32_t>(::getpid());
#endif
}

// The id of a process that is not running: on Linux a child that has ended and been reaped; on Windows
// an id no process gets (the system gives out multiples of four, far below this one).
inline std::uint32_t ended_process_id() {
#ifdef _WIN32
    return 2147483644u;
#else
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return static_cast<std::uint32_t>(child);
#endif
}

// Things only POSIX has in a folder: each returns false on Windows, whose tests leave out the rows
// that need them.

// Makes a named pipe (FIFO) at `path`.
inline bool make_named_pipe([[maybe_unused]] const std::filesystem::path& path) {
#ifdef _WIN32
    return false;
#else
    return ::mkfifo(path.c_str(), 0600) == 0;
#endif
}

// Makes the file of a Unix-domain socket at `path` (bound, then closed: the file stays).
inline bool make_socket_file([[maybe_unused]] const std::filesystem::path& path) {
#ifdef _WIN32
    return false;
#else
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    bool bound = ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return bound;
#endif
}

// Gives the symbolic link at `path` itself (not what it leads to) to the user and group `id`.
inline bool give_link_to([[maybe_unused]] const std::filesystem::path& path, [[maybe_unused]] unsigned id) {
#ifdef _WIN32
    return false;
#else
    return ::lchown(path.c_str(), id, id) == 0;
#endif
}

} // namespace testing_support
