// The loopback port on Winsock: the listener (one socket on 127.0.0.1 held with SO_EXCLUSIVEADDRUSE,
// its open connections watched together with WSAPoll, a datagram socket of its own as the wake-up) and
// the second start's client. Owners of the other end are found through the system's TCP table (the
// process holding each end) and that process's user.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include "core/error.hpp"
#include "platform/loopback.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::error_text;

void start_winsock() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

[[noreturn]] void fail(int e) { throw core::Error(error_text(static_cast<unsigned long>(e)), "OSError"); }

SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }
int as_fd(SOCKET s) { return static_cast<int>(s); }

SOCKET new_socket(int type, int protocol) {
    start_winsock();
    return ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void set_blocking(SOCKET s, bool blocking) {
    u_long mode = blocking ? 0 : 1;
    ::ioctlsocket(s, FIONBIO, &mode);
}

void set_timeouts(SOCKET s, std::chrono::milliseconds limit) {
    DWORD ms = static_cast<DWORD>(limit.count());
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// The user a process runs as, compared with ours.
PeerOwner owner_of_process(DWORD pid) {
    auto user_of = [](HANDLE process) -> std::vector<char> {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
        DWORD size = 0;
        ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<char> user(size);
        if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
        ::CloseHandle(token);
        return user;
    };
    std::vector<char> ours = user_of(::GetCurrentProcess());
    if (ours.empty()) return PeerOwner::unknown;
    if (pid == ::GetCurrentProcessId()) return PeerOwner::ours;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    // A process we may not even look at is not ours.
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED ? PeerOwner::other : PeerOwner::unknown;
    std::vector<char> theirs = user_of(process);
    ::CloseHandle(process);
    if (theirs.empty()) return PeerOwner::unknown;
    bool same = ::EqualSid(reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid,
                           reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid) != 0;
    return same ? PeerOwner::ours : PeerOwner::other;
}

// The process holding the TCP/IPv4 socket whose own address is `from` and whose other end is `to`
// (network order), or whose state is listening when `listening`.
std::optional<DWORD> tcp_owner_pid(std::uint32_t from_ip, std::uint16_t from_port, std::uint32_t to_ip,
                                   std::uint16_t to_port, bool listening) {
    std::vector<char> buffer;
    DWORD size = 0;
    DWORD r = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        r = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                  TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (r != NO_ERROR) return std::nullopt;
    auto* table = reinterpret_cast<MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW_OWNER_PID& row = table->table[i];
        // The ports sit in the low 16 bits, in network order.
        if (row.dwLocalAddr != from_ip || static_cast<std::uint16_t>(row.dwLocalPort) != from_port) continue;
        if (listening) {
            if (row.dwState != MIB_TCP_STATE_LISTEN) continue;
        } else if (row.dwRemoteAddr != to_ip || static_cast<std::uint16_t>(row.dwRemotePort) != to_port) {
            continue;
        }
        if (row.dwOwningPid == 0) return std::nullopt;
        return row.dwOwningPid;
    }
    return std::nullopt;
}

} // namespace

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
        int e = ::WSAGetLastError();
        ::closesocket(listen);
        fail(e);
    }
    set_blocking(listen, false);
    // The wake-up: a datagram socket on 127.0.0.1 that shutdown() sends a byte to.
    SOCKET wake = new_socket(SOCK_DGRAM, IPPROTO_UDP);
    sockaddr_in wake_addr{};
    wake_addr.sin_family = AF_INET;
    wake_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (wake == INVALID_SOCKET || ::bind(wake, reinterpret_cast<sockaddr*>(&wake_addr), sizeof wake_addr) != 0) {
        int e = ::WSAGetLastError();
        if (wake != INVALID_SOCKET) ::closesocket(wake);
        ::closesocket(listen);
        fail(e);
    }
    set_blocking(wake, false);
    int len = sizeof addr;
    ::getsockname(listen, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen_fd_ = as_fd(listen);
    wake_fd_ = as_fd(wake);
}

LoopbackListener::~LoopbackListener() {
    for (const Open& o : open_) ::closesocket(as_socket(o.fd));
    ::closesocket(as_socket(listen_fd_));
    ::closesocket(as_socket(wake_fd_));
}

const LoopbackListener::Open* LoopbackListener::find(Connection connection) const {
    for (const Open& o : open_)
        if (o.fd == connection) return &o;
    return nullptr;
}

bool LoopbackListener::take_connection(Event& event) {
    sockaddr_in from{};
    int len = sizeof from;
    SOCKET s = ::accept(as_socket(listen_fd_), reinterpret_cast<sockaddr*>(&from), &len);
    if (s == INVALID_SOCKET) {
        int e = ::WSAGetLastError();
        if (e == WSAEINTR || e == WSAECONNRESET || e == WSAEWOULDBLOCK) return false;
        if (e == WSAEMFILE || e == WSAENOBUFS) {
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
    o.local_ip = local.sin_addr.s_addr;
    o.peer_ip = from.sin_addr.s_addr;
    o.peer_port = from.sin_port;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    o.peer.host = text;
    o.peer.port = ntohs(from.sin_port);
    o.idle_at = std::chrono::steady_clock::now() + peer_timeout;
    open_.push_back(o);
    event = {Event::Kind::connected, o.fd, o.peer, {}};
    return true;
}

bool LoopbackListener::next(Event& event) {
    using clock = std::chrono::steady_clock;
    std::vector<WSAPOLLFD> fds;
    for (;;) {
        if (shut_down()) return false;
        clock::time_point now = clock::now();
        bool accepting = now >= accept_paused_until_;
        clock::time_point wake_at = accepting ? clock::time_point::max() : accept_paused_until_;
        fds.clear();
        fds.push_back({as_socket(wake_fd_), POLLRDNORM, 0});
        for (const Open& o : open_) {
            fds.push_back({as_socket(o.fd), POLLRDNORM, 0});
            wake_at = std::min(wake_at, o.idle_at);
        }
        // The listener last, and only while connections are taken.
        if (accepting) fds.push_back({as_socket(listen_fd_), POLLRDNORM, 0});
        int timeout = -1;
        if (wake_at != clock::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(wake_at - now).count();
            timeout = static_cast<int>(std::clamp<decltype(left)>(left, 0, 60'000));
        }
        int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout);
        if (n == SOCKET_ERROR && ::WSAGetLastError() != WSAEINTR) fail(::WSAGetLastError());
        if (shut_down()) return false;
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
        if (accepting && fds.back().revents != 0 && take_connection(event)) return true;
        now = clock::now();
        for (const Open& o : open_) {
            if (o.idle_at > now) continue;
            event = {Event::Kind::idle, o.fd, o.peer, error_text(WSAETIMEDOUT)};
            return true;
        }
    }
}

PeerOwner LoopbackListener::peer_owner(Connection connection) const {
    const Open* o = find(connection);
    if (!o) return PeerOwner::unknown;
    // The peer's socket has the peer's address as its own and ours as its other end.
    std::optional<DWORD> pid = tcp_owner_pid(o->peer_ip, o->peer_port, o->local_ip, htons(port_), false);
    return pid ? owner_of_process(*pid) : PeerOwner::unknown;
}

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

void LoopbackListener::send(Connection connection, std::string_view bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        int n = ::send(as_socket(connection), bytes.data() + sent,
                       static_cast<int>(std::min<size_t>(bytes.size() - sent, 1 << 30)), 0);
        if (n == SOCKET_ERROR) fail(::WSAGetLastError());
        sent += static_cast<size_t>(n);
    }
}

void LoopbackListener::close_connection(Connection connection, bool reset) {
    for (auto it = open_.begin(); it != open_.end(); ++it) {
        if (it->fd != connection) continue;
        if (reset) {
            linger l{1, 0};
            ::setsockopt(as_socket(it->fd), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
        }
        ::closesocket(as_socket(it->fd));
        open_.erase(it);
        return;
    }
}

void LoopbackListener::shutdown() {
    shut_down_ = true;
    sockaddr_in to{};
    int len = sizeof to;
    ::getsockname(as_socket(wake_fd_), reinterpret_cast<sockaddr*>(&to), &len);
    ::sendto(as_socket(wake_fd_), "w", 1, 0, reinterpret_cast<sockaddr*>(&to), len);
}

PeerOwner loopback_listener_owner(std::uint16_t port) {
    start_winsock();
    for (std::uint32_t address : {htonl(INADDR_LOOPBACK), htonl(INADDR_ANY)}) {
        std::optional<DWORD> pid = tcp_owner_pid(address, htons(port), 0, 0, true);
        if (pid) return owner_of_process(*pid);
    }
    return PeerOwner::unknown;
}

Exchange tcp_request(const std::string& ip, uint16_t port, std::string_view request, size_t max_reply,
                     std::chrono::milliseconds timeout, const std::function<std::string()>& before_send) {
    Exchange result;
    auto failed = [&](int e) {
        result.ok = false;
        result.refused = e == WSAECONNREFUSED;
        result.error = error_text(static_cast<unsigned long>(e));
        return result;
    };
    std::unique_ptr<SOCKET, void (*)(SOCKET*)> s(new SOCKET(new_socket(SOCK_STREAM, IPPROTO_TCP)), [](SOCKET* p) {
        if (*p != INVALID_SOCKET) ::closesocket(*p);
        delete p;
    });
    if (*s == INVALID_SOCKET) return failed(::WSAGetLastError());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return failed(WSAEINVAL);
    // select() rather than WSAPoll: older WSAPoll does not report a refused connection.
    auto wait_for = [&](bool write) {
        fd_set set, errors;
        FD_ZERO(&set);
        FD_ZERO(&errors);
        FD_SET(*s, &set);
        FD_SET(*s, &errors);
        timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000 * 1000)};
        int n = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
        if (n == 0) return WSAETIMEDOUT;
        if (n == SOCKET_ERROR) return ::WSAGetLastError();
        if (FD_ISSET(*s, &errors)) {
            int err = 0, len = sizeof err;
            ::getsockopt(*s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
            return err != 0 ? err : WSAECONNRESET;
        }
        return 0;
    };
    set_blocking(*s, false);
    if (::connect(*s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (::WSAGetLastError() != WSAEWOULDBLOCK) return failed(::WSAGetLastError());
        if (int e = wait_for(true); e != 0) return failed(e);
    }
    if (before_send) {
        if (std::string refusal = before_send(); !refusal.empty()) {
            result.error = std::move(refusal);
            return result;
        }
    }
    size_t sent = 0;
    while (sent < request.size()) {
        int n = ::send(*s, request.data() + sent, static_cast<int>(std::min<size_t>(request.size() - sent, 1 << 30)), 0);
        if (n == SOCKET_ERROR) {
            if (::WSAGetLastError() != WSAEWOULDBLOCK) return failed(::WSAGetLastError());
            if (int e = wait_for(true); e != 0) return failed(e);
            continue;
        }
        sent += static_cast<size_t>(n);
    }
    if (int e = wait_for(false); e != 0) return failed(e);
    std::string buffer(max_reply, '\0');
    int n = ::recv(*s, buffer.data(), static_cast<int>(std::min<size_t>(max_reply, 1 << 30)), 0);
    if (n == SOCKET_ERROR) return failed(::WSAGetLastError());
    buffer.resize(static_cast<size_t>(n));
    result.ok = true;
    result.reply = std::move(buffer);
    return result;
}

} // namespace platform
