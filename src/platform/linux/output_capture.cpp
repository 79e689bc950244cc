#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "core/error.hpp"
#include "core/io.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/output_capture.hpp"

namespace platform {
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

} // namespace

OutputCapture::OutputCapture(Consumer consumer) : consumer_(std::move(consumer)) {
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    saved_out_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    saved_err_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_out_ < 0 || saved_err_ < 0) fail("cannot keep the standard streams");
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) fail("cannot make the output pipe");
    // Room for a burst while the reader is busy.
    ::fcntl(ends[0], F_SETPIPE_SZ, 1 << 20);
    read_fd_ = ends[0];
    mirror_fd_ = non_blocking_copy(saved_out_, mirror_is_socket_);
    // Both streams into the pipe, close-on-exec: a started program never holds the pipe open.
    if (::dup3(ends[1], STDOUT_FILENO, O_CLOEXEC) < 0 || ::dup3(ends[1], STDERR_FILENO, O_CLOEXEC) < 0) {
        int e = errno;
        ::dup2(saved_out_, STDOUT_FILENO);
        ::dup2(saved_err_, STDERR_FILENO);
        ::close(ends[0]);
        ::close(ends[1]);
        errno = e;
        fail("cannot redirect the standard streams");
    }
    ::close(ends[1]);
    // A line written with printf shows at its line end, not when a block is full.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    core::log::set_crash_stream(saved_err_);
    reader_ = core::OwnedThread([this](std::stop_token) { read_until_end(); });
}

OutputCapture::~OutputCapture() {
    restore();
    reader_.join();
    if (std::uint64_t lost = dropped_.load())
        core::log::err("[warn]標準輸出未能接收 " + std::to_string(lost) + " 位元組的輸出");
    if (mirror_fd_ >= 0) ::close(mirror_fd_);
    ::close(read_fd_);
    ::close(saved_out_);
    ::close(saved_err_);
}

void OutputCapture::restore() {
    if (restored_.exchange(true)) return;
    std::fflush(nullptr);
    std::cout.flush();
    std::cerr.flush();
    // The last write ends of the pipe go: the reader meets its end once it has read what is left.
    ::dup2(saved_out_, STDOUT_FILENO);
    ::dup2(saved_err_, STDERR_FILENO);
    core::log::set_crash_stream(STDERR_FILENO);
}

bool OutputCapture::join_until(core::StopList::Clock::time_point deadline) { return reader_.join_until(deadline); }

core::StopList::Entry OutputCapture::stop_entry() {
    core::StopList::Entry entry;
    entry.name = "console reader";
    entry.request = [this] { restore(); };
    entry.join = [this](core::StopList::Clock::time_point deadline) { return join_until(deadline); };
    entry.last = true;
    return entry;
}

void OutputCapture::mirror(std::string_view bytes) {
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

void OutputCapture::read_until_end() {
    core::Utf8Stream text;
    std::string buffer(64 * 1024, '\0');
    for (;;) {
        ssize_t n = ::read(read_fd_, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::string_view piece(buffer.data(), static_cast<size_t>(n));
        mirror(piece);
        std::string valid = text.feed(piece);
        if (!valid.empty()) consumer_(valid);
    }
    std::string rest = text.finish();
    if (!rest.empty()) consumer_(rest);
}

} // namespace platform
