// The output capture's streams on Linux: one pipe whose write end becomes descriptors 1 and 2
// (close-on-exec while the capture lasts), the originals kept as duplicates, and the copy on to the
// original standard output through a descriptor whose writes never wait.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/error.hpp"
#include "platform/capture_streams.hpp"

namespace platform::capture {
namespace {

[[noreturn]] void fail(const char* what) {
    int e = errno;
    throw core::Error(std::string(what) + ": [Errno " + std::to_string(e) + "] " + std::strerror(e), "OSError");
}

// A descriptor to the same place as `fd` whose writes never wait: a new opening of a terminal or a
// pipe without blocking (the original's own flags stay as they are); a plain file never makes a writer
// wait, so a copy serves.
int non_blocking_copy(int fd, bool& socket) {
    struct stat st{};
    socket = false;
    if (::fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        int reopened = ::open(self.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (reopened >= 0) return reopened;
    }
    socket = S_ISSOCK(st.st_mode);
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
}

class LinuxStreams final : public Streams {
public:
    LinuxStreams() {
        saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
        if (saved_out_ < 0 || saved_err_ < 0) {
            close_kept();
            fail("cannot keep the standard streams");
        }
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            close_kept();
            fail("cannot make the output pipe");
        }
        // Room for a burst while the reader is busy.
        ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
        read_fd_ = ends[0];
        mirror_fd_ = non_blocking_copy(saved_out_, mirror_is_socket_);
        // Both streams into the pipe, close-on-exec: a started program never holds the pipe open.
        if (::dup3(ends[1], STDOUT_FILENO, O_CLOEXEC) < 0 || ::dup3(ends[1], STDERR_FILENO, O_CLOEXEC) < 0) {
            int e = errno;
            ::dup2(saved_out_, STDOUT_FILENO);
            ::dup2(saved_err_, STDERR_FILENO);
            ::close(ends[1]);
            close_kept();
            errno = e;
            fail("cannot redirect the standard streams");
        }
        ::close(ends[1]);
        // A line written with printf shows at its line end, not when a block is full.
        std::setvbuf(stdout, nullptr, _IOLBF, 0);
    }

    ~LinuxStreams() override { close_kept(); }

    std::size_t read(char* buffer, std::size_t size) override {
        for (;;) {
            ssize_t n = ::read(read_fd_, buffer, size);
            if (n < 0 && errno == EINTR) continue;
            return n > 0 ? static_cast<std::size_t>(n) : 0;
        }
    }

    void mirror(std::string_view bytes) override {
        if (mirror_fd_ < 0) {
            dropped_ += bytes.size();
            return;
        }
        while (!bytes.empty()) {
            ssize_t n = mirror_is_socket_ ? ::send(mirror_fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                                          : ::write(mirror_fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // Full (or gone): the rest of this piece is not shown there.
                dropped_ += bytes.size();
                return;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
    }

    // Every piece went out (or was dropped) when it came.
    void end_mirror() override {}

    void restore() override {
        // The last write ends of the pipe go.
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_err_, STDERR_FILENO);
    }

private:
    void close_kept() {
        for (int* fd : {&mirror_fd_, &read_fd_, &saved_out_, &saved_err_}) {
            if (*fd >= 0) ::close(*fd);
            *fd = -1;
        }
    }

    int mirror_fd_ = -1;
    bool mirror_is_socket_ = false;
    int read_fd_ = -1;
};

} // namespace

std::unique_ptr<Streams> redirect_standard_streams() { return std::make_unique<LinuxStreams>(); }

} // namespace platform::capture
