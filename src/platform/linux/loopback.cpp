#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <utility>

#include "core/error.hpp"
#include "platform/loopback.hpp"

namespace platform {
namespace {

std::string errno_text(int e) { return "[Errno " + std::to_string(e) + "] " + std::strerror(e); }

[[noreturn]] void fail(int e) { throw core::Error(errno_text(e), "OSError"); }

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
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_sport = from_port;
    message.request.id.idiag_dport = to_port;
    message.request.id.idiag_src[0] = from_ip;
    message.request.id.idiag_dst[0] = to_ip;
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
    asked = true;
    size_t size = static_cast<size_t>(n);
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
        auto* header = reinterpret_cast<nlmsghdr*>(buffer + offset);
        if (header->nlmsg_len < sizeof(nlmsghdr) || offset + header->nlmsg_len > size) break;
        offset += NLMSG_ALIGN(header->nlmsg_len);
        if (header->nlmsg_type == NLMSG_ERROR || header->nlmsg_type == NLMSG_DONE) return std::nullopt;
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
        auto* found = static_cast<inet_diag_msg*>(NLMSG_DATA(header));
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
    std::FILE* table = std::fopen("/proc/net/tcp", "re");
    if (!table) return std::nullopt;
    std::optional<std::uint32_t> found;
    char line[512];
    bool heading = true;
    while (std::fgets(line, sizeof line, table)) {
        if (std::exchange(heading, false)) continue;
        unsigned local_ip = 0, local_port = 0, remote_ip = 0, remote_port = 0, uid = 0;
        unsigned long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line, " %*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u %*u %lu", &local_ip,
                        &local_port, &remote_ip, &remote_port, &uid, &inode) != 6)
            continue;
        // The addresses are printed as the kernel holds them (network order read as a number).
        if (local_ip != from_ip || remote_ip != to_ip || local_port != ntohs(from_port) || remote_port != ntohs(to_port))
            continue;
        if (inode != 0) found = uid;
        break;
    }
    std::fclose(table);
    return found;
}

std::optional<std::uint32_t> tcp_socket_uid(std::uint32_t from_ip, std::uint16_t from_port, std::uint32_t to_ip,
                                            std::uint16_t to_port) {
    bool asked = false;
    std::optional<std::uint32_t> uid = uid_by_sock_diag(from_ip, from_port, to_ip, to_port, asked);
    if (asked) return uid;
    return tcp_socket_uid_from_table(from_ip, from_port, to_ip, to_port);
}

LoopbackListener::LoopbackListener(std::uint16_t port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) fail(errno);
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, SOMAXCONN) != 0) {
        int e = errno;
        ::close(listen_fd_);
        fail(e);
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() {
    close_connection();
    ::close(listen_fd_);
}

bool LoopbackListener::accept(LoopbackPeer& peer) {
    for (;;) {
        if (shut_down()) return false;
        sockaddr_in from{};
        socklen_t len = sizeof from;
        int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            if (shut_down()) return false;
            if (e == EINTR || e == ECONNABORTED) continue;
            if (e == EMFILE || e == ENFILE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                continue;
            }
            fail(e);
        }
        sockaddr_in local{};
        len = sizeof local;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
        set_timeouts(fd, peer_timeout);
        std::lock_guard lock(mutex_);
        if (shut_down_) {
            ::close(fd);
            return false;
        }
        conn_fd_ = fd;
        local_ip_ = local.sin_addr.s_addr;
        peer_ip_ = from.sin_addr.s_addr;
        peer_port_ = from.sin_port;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        peer.host = text;
        peer.port = ntohs(from.sin_port);
        return true;
    }
}

PeerOwner LoopbackListener::peer_owner() const {
    // The peer's socket has the peer's address as its own and ours as its other end.
    std::optional<std::uint32_t> uid = tcp_socket_uid(peer_ip_, peer_port_, local_ip_, htons(port_));
    if (!uid) return PeerOwner::unknown;
    return *uid == ::geteuid() ? PeerOwner::ours : PeerOwner::other;
}

std::string LoopbackListener::receive(std::size_t max_bytes) {
    std::string buffer(max_bytes, '\0');
    ssize_t n;
    do {
        n = ::recv(conn_fd_, buffer.data(), buffer.size(), 0);
    } while (n < 0 && errno == EINTR && !shut_down());
    if (n < 0) {
        if (shut_down()) return {};
        fail(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
    }
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

void LoopbackListener::send(std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(conn_fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno == EAGAIN || errno == EWOULDBLOCK ? ETIMEDOUT : errno);
        }
        sent += static_cast<size_t>(n);
    }
}

void LoopbackListener::close_connection(bool reset) {
    std::lock_guard lock(mutex_);
    if (conn_fd_ < 0) return;
    if (reset) {
        linger l{1, 0};
        ::setsockopt(conn_fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    ::close(conn_fd_);
    conn_fd_ = -1;
}

void LoopbackListener::shutdown() {
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    ::shutdown(listen_fd_, SHUT_RDWR);
    // Only the receiving side: a reply being sent still goes out whole.
    if (conn_fd_ >= 0) ::shutdown(conn_fd_, SHUT_RD);
}

bool LoopbackListener::shut_down() const {
    std::lock_guard lock(mutex_);
    return shut_down_;
}

} // namespace platform
