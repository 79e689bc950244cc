/*
 * The constructor does the socket setup on the caller's thread and then hands the accept, one read
 * and the reply to a background thread. A test checks ok(), points its client at port(), and calls
 * request() after the client has sent something. The two threads share the request text without a
 * lock: request() joins the worker before reading it. The stop flag is atomic because the
 * destructor sets it while the worker may still be polling it.
 */
#pragma once
// A one-connection TCP listener on 127.0.0.1 for tests: records the request and sends a scripted reply.
#ifdef _WIN32
#include <winsock2.h>
#include <windows.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "support/tcp_client.hpp"

namespace testing_support {

class LoopbackServer {
public:
    // port 0 picks a free port. `reply` empty with `close_at_once` closes without answering; with
    // `silent` the connection is held open without an answer until the server goes.
    explicit LoopbackServer(std::string reply, uint16_t port = 0, bool silent = false)
        : reply_(std::move(reply)), silent_(silent) {
        fd_ = new_tcp_socket();
#ifndef _WIN32
        // (On Windows this option would let the port be taken from another listener.)
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
#endif
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // If either call fails, ok_ stays false and no thread starts, so request() returns an
        // empty string at once.
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 4) == 0;
#ifdef _WIN32
        int len = sizeof addr;
#else
        socklen_t len = sizeof addr;
#endif
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        // Network order puts the high byte first: port 8080 (0x1F90) read unconverted on a
        // little-endian machine would be 0x901F, 36895.
        port_ = ntohs(addr.sin_port);
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        // Set before the join, or a worker still waiting for a client would never end; the
        // listener closes last because the worker polls it.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        close_socket(fd_);
    }
    bool ok() const { return ok_; }
    uint16_t port() const { return port_; }
    std::string request() {
        // Blocks until serve() returns, so a client must have connected; a silent server ends only
        // through the destructor.
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    void serve() {
#ifdef _WIN32
        WSAPOLLFD p{fd_, POLLRDNORM, 0};
        while (!stop_ && ::WSAPoll(&p, 1, 50) == 0) {
        }
#else
        // A 50 ms timeout returns 0 and loops, which bounds how long the destructor waits here.
        pollfd p{fd_, POLLIN, 0};
        while (!stop_ && ::poll(&p, 1, 50) == 0) {
        }
#endif
        if (stop_) return;
#ifdef _WIN32
        Socket c = ::accept(fd_, nullptr, nullptr);
        if (c == no_socket) return;
        ::SetHandleInformation(reinterpret_cast<HANDLE>(c), HANDLE_FLAG_INHERIT, 0);
        char buf[2048];
        int n = ::recv(c, buf, sizeof buf, 0);
#else
        Socket c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c == no_socket) return;
        char buf[2048];
        ssize_t n = ::recv(c, buf, sizeof buf, 0);
#endif
        // A single read: at most 2048 bytes are kept, and a closed or failed connection leaves the
        // request empty.
        if (n > 0) request_.assign(buf, static_cast<size_t>(n));
        if (silent_) {
            while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } else if (!reply_.empty()) {
#ifdef _WIN32
            ::send(c, reply_.data(), static_cast<int>(reply_.size()), 0);
#else
            ::send(c, reply_.data(), reply_.size(), MSG_NOSIGNAL);
#endif
        }
        close_socket(c);
    }

    std::string reply_;
    bool silent_;
    Socket fd_ = no_socket;
    bool ok_ = false;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::string request_;
    std::thread thread_;
};

// A port on which nothing listens (bound once, then released).
inline uint16_t closed_port() {
    Socket fd = new_tcp_socket();
    // The zeroed port makes bind choose a free one, which getsockname then reports.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
#ifdef _WIN32
    int len = sizeof addr;
#else
    socklen_t len = sizeof addr;
#endif
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close_socket(fd);
    return ntohs(addr.sin_port);
}

} // namespace testing_support
