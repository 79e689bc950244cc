/*
 * Makes one TCP exchange: connects, sends the whole request and returns what a single recv
 * delivers. The socket is non-blocking and wait_for() does the waiting, so the time limit applies
 * to each wait and not to the exchange as a whole. Failures come back as text in the result.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

namespace platform {
namespace {

std::string errno_text(int e) { return "[Errno " + std::to_string(e) + "] " + std::strerror(e); }

struct Socket {
    int fd = -1;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

// Waits for `events` on the socket; false (with errno set) on time-out or failure.
bool wait_for(int fd, short events, std::chrono::milliseconds timeout) {
    pollfd p{fd, events, 0};
    for (;;) {
        int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
        // Errors and hang-ups also count as ready; the caller's next call on the socket brings
        // them out.
        if (n > 0) return true;
        if (n == 0) {
            errno = ETIMEDOUT;
            return false;
        }
        // An interrupted wait starts again with the full limit.
        if (errno != EINTR) return false;
    }
}

} // namespace

Exchange tcp_request(const std::string& ip, uint16_t port, std::string_view request, size_t max_reply,
                     std::chrono::milliseconds timeout, const std::function<std::string()>& before_send) {
    Exchange result;
    auto fail = [&](int e) {
        result.ok = false;
        result.refused = e == ECONNREFUSED;
        result.error = errno_text(e);
        return result;
    };
    Socket s;
    s.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s.fd < 0) return fail(errno);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return fail(EINVAL);
    if (::connect(s.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (errno != EINPROGRESS) return fail(errno);
        if (!wait_for(s.fd, POLLOUT, timeout)) return fail(errno);
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) return fail(err);
    }
    // Runs once connected and before the first byte goes out. Any text it returns becomes the
    // error, and nothing is sent.
    if (before_send) {
        if (std::string refusal = before_send(); !refusal.empty()) {
            result.error = std::move(refusal);
            return result;
        }
    }

    size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(s.fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (!wait_for(s.fd, POLLOUT, timeout)) return fail(errno);
                continue;
            }
            return fail(errno);
        }
        sent += static_cast<size_t>(n);
    }

    if (!wait_for(s.fd, POLLIN, timeout)) return fail(errno);
    // A reply longer than max_reply is cut there. A peer that closes without answering gives ok
    // with an empty reply.
    std::string buffer(max_reply, '\0');
    ssize_t n;
    do {
        n = ::recv(s.fd, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return fail(errno);
    buffer.resize(static_cast<size_t>(n));
    result.ok = true;
    result.reply = std::move(buffer);
    return result;
}

} // namespace platform
