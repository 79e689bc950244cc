#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "core/text.hpp"
#include "platform/launcher.hpp"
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
    // Programs started later get these streams, whatever the debug console does to fds 1 and 2.
    remember_standard_streams();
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

std::string temp_dir() {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return "/tmp";
}

std::string join_path(const std::string& a, const std::string& b) {
    if (!b.empty() && b[0] == '/') return b;
    if (a.empty() || a.back() == '/') return a + b;
    return a + "/" + b;
}

} // namespace platform
