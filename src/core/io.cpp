#include "core/io.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace core {

int write_all(int fd, std::string_view bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return 0;
}

std::string not_regular_file_text(unsigned mode, std::string_view shown) {
    std::string text;
    if (S_ISDIR(mode)) {
        text = "[Errno " + std::to_string(EISDIR) + "] " + std::strerror(EISDIR);
    } else {
        text = "not a regular file (";
        text += S_ISFIFO(mode)   ? "a named pipe"
                : S_ISCHR(mode)  ? "a character device"
                : S_ISBLK(mode)  ? "a block device"
                : S_ISSOCK(mode) ? "a socket"
                : S_ISLNK(mode)  ? "a symbolic link"
                                 : "an unknown kind of file";
        text += ")";
    }
    text += ": ";
    text += shown;
    return text;
}

} // namespace core
