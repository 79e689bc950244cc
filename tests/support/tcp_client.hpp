#pragma once
// A plain TCP client on 127.0.0.1 for tests of the loopback server (BSD sockets on Linux, Winsock on
// Windows).
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace testing_support {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket no_socket = INVALID_SOCKET;
inline void close_socket(Socket s) { ::closesocket(s); }
// Winsock is started once for the test program.
inline void start_sockets() {
    static std::once_flag once;
    std::call_once(once, [] {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}
// A socket that no started program inherits.
inline Socket new_tcp_socket() {
    start_sockets();
    Socket s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s != no_socket) ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
    return s;
}
#else
using Socket = int;
inline constexpr Socket no_socket = -1;
inline void close_socket(Socket s) { ::close(s); }
inline Socket new_tcp_socket() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }
#endif

class TcpClient {
public:
    explicit TcpClient(std::uint16_t port) {
        fd_ = new_tcp_socket();
#ifdef _WIN32
        // Under wine one server process serves every test of the stage at once: a reply may wait there
        // behind a few hundred owner lookups of the loopback server.
        DWORD timeout = 30000;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
#else
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TcpClient() { close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return connected_; }
    Socket fd() const { return fd_; }
    std::uint16_t local_port() const {
        sockaddr_in addr{};
#ifdef _WIN32
        int len = sizeof addr;
#else
        socklen_t len = sizeof addr;
#endif
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }
    void send(std::string_view bytes) {
#ifdef _WIN32
        ::send(fd_, bytes.data(), static_cast<int>(bytes.size()), 0);
#else
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
#endif
    }
    void shut_write() {
#ifdef _WIN32
        ::shutdown(fd_, SD_SEND);
#else
        ::shutdown(fd_, SHUT_WR);
#endif
    }
    // Everything until the server closes: the reply, "<reset>" when the connection was reset, or
    // "<timeout>".
    std::string reply() {
        std::string all;
        char buf[2048];
        for (;;) {
#ifdef _WIN32
            int n = ::recv(fd_, buf, sizeof buf, 0);
#else
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
#endif
            if (n > 0) {
                all.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) return all;
#ifdef _WIN32
            int e = ::WSAGetLastError();
            if (e == WSAEINTR) continue;
            if (e == WSAECONNRESET || e == WSAECONNABORTED) return all + "<reset>";
#else
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) return all + "<reset>";
#endif
            return all + "<timeout>";
        }
    }
    // Whether the server still holds the connection open: nothing to read and no end yet.
    bool still_open() {
        char byte;
#ifdef _WIN32
        u_long on = 1, off = 0;
        ::ioctlsocket(fd_, FIONBIO, &on);
        int n = ::recv(fd_, &byte, 1, MSG_PEEK);
        bool would_block = n < 0 && ::WSAGetLastError() == WSAEWOULDBLOCK;
        ::ioctlsocket(fd_, FIONBIO, &off);
        return would_block;
#else
        ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
#endif
    }
    void close() {
        if (fd_ != no_socket) close_socket(fd_);
        fd_ = no_socket;
    }
    // Closes with a reset instead of an orderly end.
    void reset() {
        linger hard{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&hard), sizeof hard);
        close();
    }

private:
    Socket fd_ = no_socket;
    bool connected_ = false;
};

// While it lives, a send that raised SIGPIPE would end the process (the signal's default); afterwards
// the signal is ignored. Windows has no such signal: there it does nothing.
class BrokenPipeSignalAtDefault {
public:
#ifdef _WIN32
    BrokenPipeSignalAtDefault() {}
#else
    BrokenPipeSignalAtDefault() { ::signal(SIGPIPE, SIG_DFL); }
    ~BrokenPipeSignalAtDefault() { ::signal(SIGPIPE, SIG_IGN); }
#endif
    BrokenPipeSignalAtDefault(const BrokenPipeSignalAtDefault&) = delete;
    BrokenPipeSignalAtDefault& operator=(const BrokenPipeSignalAtDefault&) = delete;
};

// One request on a connection of its own; the reply as TcpClient::reply gives it.
inline std::string exchange(std::uint16_t port, std::string_view request) {
    TcpClient c(port);
    if (!c.connected()) return "<refused>";
    c.send(request);
    return c.reply();
}

} // namespace testing_support
