#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/launcher.hpp"
#include "platform/linux/owned_files.hpp"
#include "platform/platform.hpp"

namespace platform {

void set_app_identity(std::string_view) {}

void ensure_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free descriptor is `fd` itself, since 0..fd-1 are open by now.
            int opened = ::open("/dev/null", O_RDWR);
            if (opened >= 0 && opened != fd) {
                ::dup2(opened, fd);
                ::close(opened);
            }
        }
    }
    ::signal(SIGPIPE, SIG_IGN);
    // Programs started later get these streams, whatever the debug console does to fds 1 and 2, and
    // this environment, whatever the libraries loaded later put into the process's own.
    remember_standard_streams();
    remember_environment();
}

std::string executable_path() {
    char buffer[PATH_MAX + 1];
    ssize_t n = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n < 0) throw core::Error(std::string("cannot read /proc/self/exe: ") + std::strerror(errno), "OSError");
    std::string path(buffer, static_cast<size_t>(n));
    // A replaced or deleted executable is reported with this suffix.
    constexpr std::string_view deleted = " (deleted)";
    if (core::ends_with(path, deleted)) path.erase(path.size() - deleted.size());
    return path;
}

std::string program_folder() {
    std::string path = executable_path();
    size_t cut = path.rfind('/');
    return cut == 0 ? "/" : path.substr(0, cut);
}

// Tcl and Tk are the system's: their own search finds their scripts.
std::string carried_folder(std::string_view) { return {}; }

std::string temp_dir() {
    // The session's run-time folder is the user's alone by definition.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) return runtime;
    // The temporary folder is shared with every user: a folder of our own inside it.
    const char* tmp = std::getenv("TMPDIR");
    return posix::own_folder(tmp && *tmp ? tmp : "/tmp", ::geteuid());
}

namespace posix {

std::string own_folder(const std::string& parent, uid_t owner) {
    std::string path = join_path(parent, "vellumry-" + std::to_string(owner));
    auto refuse = [&](const std::string& why) {
        return core::Error("the folder '" + path + "' cannot hold the program's lock: " + why, "OSError");
    };
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        throw refuse(std::string("cannot create it: ") + std::strerror(errno));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) throw refuse(std::string("cannot look at it: ") + std::strerror(errno));
    if (S_ISLNK(st.st_mode)) throw refuse("it is a symbolic link");
    if (!S_ISDIR(st.st_mode)) throw refuse("it is not a folder");
    if (st.st_uid != owner)
        throw refuse("it belongs to user " + std::to_string(st.st_uid) + ", not " + std::to_string(owner));
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        throw refuse(std::string("other users have access to it (mode ") + mode + ")");
    }
    return path;
}

} // namespace posix

std::string join_path(const std::string& a, const std::string& b) {
    if (!b.empty() && b[0] == '/') return b;
    if (a.empty() || a.back() == '/') return a + b;
    return a + "/" + b;
}

} // namespace platform
