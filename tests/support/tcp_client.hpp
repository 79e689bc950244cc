#pragma once
// A plain TCP client on 127.0.0.1 for tests of the loopback server (BSD sockets on Linux, Winsock on
// Windows).
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace testing_support {

#ifdef _WIN32
class TcpClient {
public:
    explicit TcpClient(std::uint16_t port) {
        static const bool started = [] {
            WSADATA data;
            return WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (!started) return;
        socket_ = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
        DWORD timeout_ms = 5000;
        ::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms), sizeof timeout_ms);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(socket_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TcpClient() { close(); }
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return connected_; }
    SOCKET fd() const { return socket_; }
    std::uint16_t local_port() const {
        sockaddr_in addr{};
        int len = sizeof addr;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }
    void send(std::string_view bytes) { ::send(socket_, bytes.data(), static_cast<int>(bytes.size()), 0); }
    void shut_write() { ::shutdown(socket_, SD_SEND); }
    // Everything until the server closes: the reply, "<reset>" when the connection was reset, or
    // "<timeout>".
    std::string reply() {
        std::string all;
        char buf[2048];
        for (;;) {
            int n = ::recv(socket_, buf, sizeof buf, 0);
            if (n > 0) {
                all.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) return all;
            int e = WSAGetLastError();
            if (e == WSAEINTR) continue;
            if (e == WSAECONNRESET || e == WSAECONNABORTED) return all + "<reset>";
            return all + "<timeout>";
        }
    }
    void close() {
        if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    bool connected_ = false;
};
#else
class TcpClient {
public:
    explicit TcpClient(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        timeval tv{5, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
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
    int fd() const { return fd_; }
    std::uint16_t local_port() const {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        return ntohs(addr.sin_port);
    }
    void send(std::string_view bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void shut_write() { ::shutdown(fd_, SHUT_WR); }
    // Everything until the server closes: the reply, "<reset>" when the connection was reset, or
    // "<timeout>".
    std::string reply() {
        std::string all;
        char buf[2048];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                all.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0) return all;
            if (errno == EINTR) continue;
            if (errno == ECONNRESET) return all + "<reset>";
            return all + "<timeout>";
        }
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};
#endif

// One request on a connection of its own; the reply as TcpClient::reply gives it.
inline std::string exchange(std::uint16_t port, std::string_view request) {
    TcpClient c(port);
    if (!c.connected()) return "<refused>";
    c.send(request);
    return c.reply();
}

} // namespace testing_support
