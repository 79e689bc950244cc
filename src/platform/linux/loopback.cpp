/*
 * Serves TCP connections on the loopback address and finds out which user owns the socket at the
 * other end of one. next() polls the wake eventfd, the listening socket and the open connections
 * together and hands back one event at a time; the caller then receives, sends or closes by the
 * connection's descriptor, which is also its identity. Accepted connections block, so time limits
 * on the socket bound each receive and send. shutdown() sets a flag and writes the eventfd, which
 * makes a waiting next() return false. Owners come from the kernel's socket diagnostics, or from
 * /proc/net/tcp when those give no reply.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/error.hpp"
#include "platform/loopback.hpp"
#include "platform/tcp_table.hpp"

namespace platform {
namespace {

std::string errno_text(int e) { return "[Errno " + std::to_string(e) + "] " + std::strerror(e); }

[[noreturn]] void fail(int e) { throw core::Error(errno_text(e), "OSError"); }

// After the limit a blocking recv or send fails with EAGAIN, which receive() and send() turn into
// ETIMEDOUT. A limit of zero would mean waiting without end.
void set_timeouts(int fd, std::chrono::seconds limit) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(limit.count());
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The exact socket by its pair, from the kernel's socket diagnostics. Nothing when the kernel cannot be
// asked (then `asked` is false).
std::optional<std::uint32_t> uid_by_sock_diag(std::uint32_t from_ip, std::uint16_t from_port, std::uint32_t to_ip,
                                              std::uint16_t to_port, bool& asked) {
    // Stays false until a reply has been read, so each earlier return sends tcp_socket_uid() on to
    // the table.
    asked = false;
    Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (nl.fd < 0) return std::nullopt;
    set_timeouts(nl.fd, std::chrono::seconds(1));
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    // Without NLM_F_DUMP this asks for the one socket with the id below, not for a listing.
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    // Ports and addresses go in as they came, in network byte order.
    message.request.id.idiag_sport = from_port;
    message.request.id.idiag_dport = to_port;
    message.request.id.idiag_src[0] = from_ip;
    message.request.id.idiag_dst[0] = to_ip;
    // No cookie is known, so the socket is looked up by its addresses and ports alone.
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(nl.fd, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
        return std::nullopt;
    alignas(nlmsghdr) char buffer[8192];
    ssize_t n;
    do {
        n = ::recv(nl.fd, buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::nullopt;
    // From here on "nothing" is an answer too: an error message in the reply also ends the search
    // without a look at the table.
    asked = true;
    size_t size = static_cast<size_t>(n);
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
        auto* header = reinterpret_cast<nlmsghdr*>(buffer + offset);
        // A length below the header's own size could keep the loop from advancing, and one beyond
        // the bytes received would read past them.
        if (header->nlmsg_len < sizeof(nlmsghdr) || offset + header->nlmsg_len > size) break;
        // Messages start on 4-byte boundaries: one of 70 bytes is followed by the next at 72.
        offset += NLMSG_ALIGN(header->nlmsg_len);
        if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE) return std::nullopt;
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
        // The reply must name the very pair asked for; a socket found under any other is passed
        // over.
        if (found->id.idiag_sport != from_port || found->id.idiag_dport != to_port ||
            found->id.idiag_src[0] != from_ip || found->id.idiag_dst[0] != to_ip)
            continue;
        // A socket no process holds any more (closed, waiting out its end) shows no owner.
        if (found->idiag_inode == 0) return std::nullopt;
        return found->idiag_uid;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint32_t> tcp_socket_uid_from_table(std::uint32_t from_ip, std::uint16_t from_port,
                                                       std::uint32_t to_ip, std::uint16_t to_port) {
    Fd table(::open("/proc/net/tcp", O_RDONLY | O_CLOEXEC));
    if (table.fd < 0) return std::nullopt;
    // The kernel makes the text as it is read: its size is known only at its end.
    std::string text;
    char buffer[64 * 1024];
    // The bound is tested before each read, so the text can pass it by less than one buffer.
    while (text.size() < tcp_table_bound) {
        ssize_t n = ::read(table.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return tcp_table_uid(text, from_ip, from_port, to_ip, to_port);
}

// Addresses and ports are in network byte order. An empty result means that no owner was found,
// not that the socket is someone else's.
std::optional<std::uint32_t> tcp_socket_uid(std::uint32_t from_ip, std::uint16_t from_port, std::uint32_t to_ip,
                                            std::uint16_t to_port) {
    bool asked = false;
    std::optional<std::uint32_t> uid = uid_by_sock_diag(from_ip, from_port, to_ip, to_port, asked);
    if (asked) return uid;
    return tcp_socket_uid_from_table(from_ip, from_port, to_ip, to_port);
}

LoopbackListener::LoopbackListener(std::uint16_t port) {
    // Non-blocking, because a connection that poll announced can be gone before accept4 is called,
    // which would then wait for the next one.
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listen_fd_ < 0) fail(errno);
    // Lets a restart bind the port while connections of the last run are still in TIME_WAIT.
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, SOMAXCONN) != 0) {
        // The close may change errno, so it is kept first. The destructor does not run for a
        // constructor that throws, so the descriptor is closed by hand.
        int e = errno;
        ::close(listen_fd_);
        fail(e);
    }
    wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_fd_ < 0) {
        int e = errno;
        ::close(listen_fd_);
        fail(e);
    }
    // With port 0 the system picks one; the bound address tells which.
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
    for (const Open& o : open_) ::close(o.fd);
    ::close(listen_fd_);
    ::close(wake_fd_);
}

// The pointer is into open_ and holds only until a connection is added or removed.
const LoopbackListener::Open* LoopbackListener::find(Connection connection) const {
    for (const Open& o : open_)
        if (o.fd == connection) return &o;
    return nullptr;
}

// False means there is nothing to report and next() goes on waiting; only unexpected errors throw.
bool LoopbackListener::take_connection(Event& event) {
    sockaddr_in from{};
    socklen_t len = sizeof from;
    int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == EINTR || e == ECONNABORTED || e == EAGAIN || e == EWOULDBLOCK) return false;
        // Out of descriptors: the connection stays queued and poll would report it again at once,
        // so accepting rests for 100 ms instead of spinning.
        if (e == EMFILE || e == ENFILE) {
            accept_paused_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            return false;
        }
        fail(e);
    }
    Open o;
    o.fd = fd;
    sockaddr_in local{};
    len = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
    set_timeouts(fd, peer_timeout);
    // Kept in network byte order for the owner lookup; only peer.port is turned round for the
    // caller.
    o.local_ip = local.sin_addr.s_addr;
    o.peer_ip = from.sin_addr.s_addr;
    o.peer_port = from.sin_port;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    o.peer.host = text;
    o.peer.port = ntohs(from.sin_port);
    // The time runs from the accept.
    o.idle_at = std::chrono::steady_clock::now() + peer_timeout;
    open_.push_back(o);
    event = {Event::Kind::connected, fd, o.peer, {}};
    return true;
}

bool LoopbackListener::next(Event& event) {
    using clock = std::chrono::steady_clock;
    std::vector<pollfd> fds;
    for (;;) {
        if (shut_down()) return false;
        clock::time_point now = clock::now();
        bool accepting = now >= accept_paused_until_;
        clock::time_point wake_at = accepting ? clock::time_point::max() : accept_paused_until_;
        fds.clear();
        fds.push_back({wake_fd_, POLLIN, 0});
        // poll skips a negative descriptor. The slot stays in place during a pause, so that
        // open_[i] is always at fds[i + 2].
        fds.push_back({accepting ? listen_fd_ : -1, POLLIN, 0});
        for (const Open& o : open_) {
            fds.push_back({o.fd, POLLIN, 0});
            wake_at = std::min(wake_at, o.idle_at);
        }
        int timeout = -1;
        if (wake_at != clock::time_point::max()) {
            // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and a busy
            // loop until the deadline.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
            // A deadline already past gives 0. A wait cut to 60 s merely goes round the loop
            // again.
            timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
        }
        int n = ::poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) fail(errno);
        if (shut_down()) return false;
        // Empties the counter, or every later poll would return at once.
        if (fds[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] ssize_t r = ::read(wake_fd_, &count, sizeof count);
        }
        // Open connections come before new ones and before idle ones. A hang-up or error counts as
        // readable too, and receive() then meets it. Others that are ready are found again by the
        // next call's poll.
        for (size_t i = 0; i < open_.size(); ++i) {
            if (fds[i + 2].revents == 0) continue;
            event = {Event::Kind::readable, open_[i].fd, open_[i].peer, {}};
            return true;
        }
        if (fds[1].revents != 0 && take_connection(event)) return true;
        now = clock::now();
        for (const Open& o : open_) {
            if (o.idle_at > now) continue;
            // The connection stays open and is reported again by later calls until the caller
            // closes it.
            event = {Event::Kind::idle, o.fd, o.peer, errno_text(ETIMEDOUT)};
            return true;
        }
    }
}

// Unknown covers both a connection that is not in the list and a socket whose owner could not be
// found.
PeerOwner LoopbackListener::peer_owner(Connection connection) const {
    const Open* o = find(connection);
    if (!o) return PeerOwner::unknown;
    // The peer's socket has the peer's address as its own and ours as its other end.
    std::optional<std::uint32_t> uid = tcp_socket_uid(o->peer_ip, o->peer_port, o->local_ip, htons(port_));
    if (!uid) return PeerOwner::unknown;
    return *uid == ::geteuid() ? PeerOwner::ours : PeerOwner::other;
}

// With a non-zero max_bytes, an empty result means that the peer has finished sending or that
// shutdown() cut the wait short.
std::string LoopbackListener::receive(Connection connection, std::size_t max_bytes) {
    std::string buffer(max_bytes, '\0');
    ssize_t n;
    do {
        n = ::recv(connection, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR && !shut_down());
    if (n < 0) {
        if (shut_down()) return {};
        fail(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    }
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

void LoopbackListener::send(Connection connection, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        // One call may take only part of the bytes. MSG_NOSIGNAL makes a peer that has gone an
        // EPIPE error instead of a SIGPIPE that could end the process.
        ssize_t n = ::send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
        }
        sent += static_cast<size_t>(n);
    }
}

void LoopbackListener::close_connection(Connection connection, bool reset) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->fd != connection) continue;
        if (reset) {
            // Lingering for zero seconds makes the close drop unsent data and send a reset instead
            // of the normal ending.
            linger l{1, 0};
            ::setsockopt(it->fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        ::close(it->fd);
        open_.erase(it);
        return;
    }
}

void LoopbackListener::shutdown() {
    // The flag goes first: a next() woken by the write must already find it set.
    shut_down_ = true;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

PeerOwner loopback_listener_owner(std::uint16_t port) {
    // A listening socket has no other end: its pair is its own address and 0.0.0.0:0.
    for (std::uint32_t address : {htonl(INADDR_LOOPBACK), htonl(INADDR_ANY)}) {
        // The first of the two addresses with an owner decides; the wildcard is asked only when
        // nothing is found on 127.0.0.1.
        std::optional<std::uint32_t> uid = tcp_socket_uid(address, htons(port), 0, 0);
        if (uid) return *uid == ::geteuid() ? PeerOwner::ours : PeerOwner::other;
    }
    return PeerOwner::unknown;
}

} // namespace platform
