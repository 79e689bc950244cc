// The loopback listener on Winsock: one socket on 127.0.0.1 held with SO_EXCLUSIVEADDRUSE, its open
// connections watched together with WSAPoll, a datagram socket of its own as the wake-up. Owners of
// the other end are judged as tcp_owner.hpp says.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <vector>

#include "core/error.hpp"
#include "platform/loopback.hpp"
#include "platform/tcp_table.hpp"
#include "platform/windows/tcp_owner.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/winsock.hpp"

namespace platform {
namespace {

using windows::as_fd;
using windows::as_socket;
using windows::error_text;
using windows::new_socket;
using windows::set_blocking;

// Accepts connections on a loopback port and hands its owner one event at a time from next(): a
// new connection, one with something to read, or one whose time ran out. take_connection() adds
// each accepted socket to open_, which next() polls, find() searches and close_connection()
// shrinks. The caller reads and writes through receive() and send(), which block up to the
// socket's time-outs. shutdown() sets a flag and then sends a byte to the wake-up socket, so a
// waiting next() returns false. The functions at the end look up who owns a socket in the system's
// tables.
[[noreturn]] void fail(int e) { throw core::Error(error_text(static_cast<unsigned long>(e)), "OSError"); }

// Winsock takes these time-outs as a DWORD of milliseconds, not as a timeval. A value of 0 would
// mean waiting without end.
void set_timeouts(SOCKET s, std::chrono::milliseconds limit) {
    DWORD ms = static_cast<DWORD>(limit.count());
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

} // namespace

// With port 0 the system picks a free port, and port_ holds the one really bound. The destructor
// does not run when a constructor throws, so each failure below closes what is open by hand before
// it calls fail().
LoopbackListener::LoopbackListener(std::uint16_t port) {
    SOCKET listen = new_socket(SOCK_STREAM, IPPROTO_TCP);
    if (listen == INVALID_SOCKET) fail(::WSAGetLastError());
    // No other socket may bind this address while we hold it, nor we while another does.
    BOOL one = TRUE;
    ::setsockopt(listen, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen, SOMAXCONN) != 0) {
        // The error is taken before closesocket, which may overwrite it.
        int e = ::WSAGetLastError();
        ::closesocket(listen);
        fail(e);
    }
    // A connection can vanish between WSAPoll and accept; a blocking accept would then hang
    // next().
    set_blocking(listen, false);
    // The wake-up: a datagram socket on 127.0.0.1 that shutdown() sends a byte to.
    SOCKET wake = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    // The port stays 0, so the system chooses one; shutdown() asks for it with getsockname.
    sockaddr_in wake_addr{};
    wake_addr.sin_family = AF_INET;
    wake_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (wake == INVALID_SOCKET || ::bind(wake, reinterpret_cast<sockaddr*>(&wake_addr), sizeof wake_addr) != 0) {
        int e = ::WSAGetLastError();
        if (wake != INVALID_SOCKET) ::closesocket(wake);
        ::closesocket(listen);
        fail(e);
    }
    // Non-blocking, so the loop in next() that empties this socket ends when nothing is left.
    set_blocking(wake, false);
    int len = sizeof addr;
    ::getsockname(listen, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen_fd_ = as_fd(listen);
    wake_fd_ = as_fd(wake);
}

// Closes the connections still open as well. The wake-up socket goes too, so shutdown() must not
// run during or after this.
LoopbackListener::~LoopbackListener() {
    for (const Open& o : open_) ::closesocket(as_socket(o.fd));
    ::closesocket(as_socket(listen_fd_));
    ::closesocket(as_socket(wake_fd_));
}

// The pointer leads into open_ and holds only until a connection is added or erased.
const LoopbackListener::Open* LoopbackListener::find(Connection connection) const {
    for (const Open& o : open_)
        if (o.fd == connection) return &o;
    return nullptr;
}

// Returns true with a connected event, or false when there is nothing to report and next() should
// carry on. Errors other than those handled here are thrown.
bool LoopbackListener::take_connection(Event& event) {
    sockaddr_in from{};
    int len = sizeof from;
    SOCKET s = ::accept(as_socket(listen_fd_), reinterpret_cast<sockaddr*>(&from), &len);
    if (s == INVALID_SOCKET) {
        int e = ::WSAGetLastError();
        // The waiting connection went away or the call was interrupted: the listener itself still
        // works.
        if (e == WSAEINTR || e == WSAECONNRESET || e == WSAEWOULDBLOCK) return false;
        if (e == WSAEMFILE || e == WSAENOBUFS) {
            // Out of sockets or buffers, the connection stays in the queue and the listener stays
            // readable. Without the pause WSAPoll would return at once, over and over.
            accept_paused_until_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
            return false;
        }
        fail(e);
    }
    // A taken socket inherits the listener's non-blocking mode: its waits are bounded by time-outs.
    set_blocking(s, true);
    ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    set_timeouts(s, peer_timeout);
    Open o;
    o.fd = as_fd(s);
    sockaddr_in local{};
    len = sizeof local;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &len);
    // The addresses and peer_port stay in network byte order, as the owner lookup takes them;
    // o.peer gets the text and the host-order port.
    o.local_ip = local.sin_addr.s_addr;
    o.peer_ip = from.sin_addr.s_addr;
    o.peer_port = from.sin_port;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    o.peer.host = text;
    o.peer.port = ntohs(from.sin_port);
    // The deadline counts from the accept, not from the last byte.
    o.idle_at = std::chrono::steady_clock::now() + peer_timeout;
    open_.push_back(o);
    event = {Event::Kind::connected, o.fd, o.peer, {}};
    return true;
}

// Blocks until there is one event to give, or returns false after shutdown(). Data on an open
// connection goes before a new connection, and both go before an idle one.
bool LoopbackListener::next(Event& event) {
    using clock = std::chrono::steady_clock;
    std::vector<WSAPOLLFD> fds;
    for (;;) {
        if (shut_down()) return false;
        clock::time_point now = clock::now();
        bool accepting = now >= accept_paused_until_;
        // The wait ends at the earliest deadline: the end of the accept pause or a connection's
        // idle_at. With neither, it stays at max() and the poll waits without limit.
        clock::time_point wake_at = accepting ? clock::time_point::max() : accept_paused_until_;
        fds.clear();
        // The wake-up is entry 0 and open_[i] is entry i + 1. With two connections open the
        // listener is entry 3.
        fds.push_back({as_socket(wake_fd_), POLLRDNORM, 0});
        for (const Open& o : open_) {
            fds.push_back({as_socket(o.fd), POLLRDNORM, 0});
            wake_at = std::min(wake_at, o.idle_at);
        }
        // The listener last, and only while connections are taken.
        if (accepting) fds.push_back({as_socket(listen_fd_), POLLRDNORM, 0});
        int timeout = -1;
        if (wake_at != clock::time_point::max()) {
            // Rounded up: 0.4 ms left becomes 1, where 0 would make the loop spin until the
            // deadline. A deadline already past gives 0, and one more than a minute off is cut to
            // 60,000 ms, after which the loop goes round again.
            auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
            timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
        }
        int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout);
        if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEINTR) fail(::WSAGetLastError());
        // Looked at again because the wait may have ended through shutdown().
        if (shut_down()) return false;
        // Emptied, or the byte left behind would end each later poll at once.
        if (fds[0].revents != 0) {
            char drain[16];
            while (::recv(as_socket(wake_fd_), drain, sizeof drain, 0) > 0) {
            }
        }
        for (size_t i = 0; i < open_.size(); ++i) {
            if (fds[i + 1].revents == 0) continue;
            event = {Event::Kind::readable, open_[i].fd, open_[i].peer, {}};
            return true;
        }
        // fds.back() is the listener only while accepting; otherwise it is a connection or the
        // wake-up.
        if (accepting && fds.back().revents != 0 && take_connection(event)) return true;
        now = clock::now();
        for (const Open& o : open_) {
            if (o.idle_at > now) continue;
            // The connection stays in open_, so the caller has to close it, or a later call
            // reports it again.
            event = {Event::Kind::idle, o.fd, o.peer, error_text(WSAETIMEDOUT)};
            return true;
        }
    }
}

// Gives unknown for a connection that is not in open_.
PeerOwner LoopbackListener::peer_owner(Connection connection) const {
    const Open* o = find(connection);
    if (!o) return PeerOwner::unknown;
    // The peer's socket has the peer's address as its own and ours as its other end.
    return windows::socket_owner(windows::read_owner_tables(),
                                 {o->peer_ip, o->peer_port, o->local_ip, htons(port_), /*listening=*/false});
}

// Returns what one recv delivers, at most max_bytes. An empty string means that the peer has ended
// its side, or that recv failed after shutdown(); other failures, the time-out included, are
// thrown.
std::string LoopbackListener::receive(Connection connection, std::size_t max_bytes) {
    std::string buffer(max_bytes, '\0');
    int n = ::recv(as_socket(connection), buffer.data(), static_cast<int>(std::min<size_t>(max_bytes, 1 << 30)), 0);
    if (n == SOCKET_ERROR) {
        if (shut_down()) return {};
        fail(::WSAGetLastError());
    }
    buffer.resize(static_cast<size_t>(n));
    return buffer;
}

// One call may take only part of the bytes, so it loops until all are handed over. The time-out
// bounds each call, not the whole, and a failure throws with part perhaps already sent.
void LoopbackListener::send(Connection connection, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        int n = ::send(as_socket(connection), bytes.data() + sent,
                       static_cast<int>(std::min<size_t>(bytes.size() - sent, 1 << 30)), 0);
        if (n == SOCKET_ERROR) fail(::WSAGetLastError());
        sent += static_cast<size_t>(n);
    }
}

// A connection that is not in open_ is left alone. The erase invalidates the iterator, hence the
// return right after it.
void LoopbackListener::close_connection(Connection connection, bool reset) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->fd != connection) continue;
        if (reset) {
            // Linger on with a time of zero makes closesocket drop unsent data and send a reset
            // instead of the orderly end.
            linger l{1, 0};
            ::setsockopt(as_socket(it->fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        }
        ::closesocket(as_socket(it->fd));
        open_.erase(it);
        return;
    }
}

void LoopbackListener::shutdown() {
    // The flag goes first, so whoever the byte wakes finds it set. If next() is just short of its
    // poll, the byte is already waiting there and the poll returns at once.
    shut_down_ = true;
    sockaddr_in to{};
    int len = sizeof to;
    ::getsockname(as_socket(wake_fd_), reinterpret_cast<sockaddr*>(&to), &len);
    ::sendto(as_socket(wake_fd_), "w", 1, 0, reinterpret_cast<sockaddr*>(&to), len);
}

PeerOwner loopback_listener_owner(std::uint16_t port) {
    windows::start_winsock();
    windows::OwnerTables tables = windows::read_owner_tables();
    for (std::uint32_t address : {htonl(INADDR_LOOPBACK), htonl(INADDR_ANY)}) {
        PeerOwner owner = windows::socket_owner(tables, {address, htons(port), 0, 0, /*listening=*/true});
        if (owner != PeerOwner::unknown) return owner;
    }
    return PeerOwner::unknown;
}

// Windows has no user ids: only the host's table under wine has them.
std::optional<std::uint32_t> tcp_socket_uid_from_table(std::uint32_t from_ip, std::uint16_t from_port,
                                                       std::uint32_t to_ip, std::uint16_t to_port) {
    // No table means no answer, which is not the same as an owner with uid 0.
    std::optional<std::string> table = windows::read_host_tcp_table();
    if (!table) return std::nullopt;
    return tcp_table_uid(*table, from_ip, from_port, to_ip, to_port);
}

// The table is the one source here, so this only passes the question on.
std::optional<std::uint32_t> tcp_socket_uid(std::uint32_t from_ip, std::uint16_t from_port, std::uint32_t to_ip,
                                            std::uint16_t to_port) {
    return tcp_socket_uid_from_table(from_ip, from_port, to_ip, to_port);
}

} // namespace platform
