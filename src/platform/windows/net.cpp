// The second start's client on Winsock: one request to the running copy over the loopback port and
// its one reply, each wait bounded.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <memory>

#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/winsock.hpp"

namespace platform {

using windows::error_text;
using windows::new_socket;
using windows::set_blocking;

// Connects to an IPv4 address, sends the request and takes the reply with one recv of at most
// max_reply bytes. The socket is non-blocking, and wait_for() does the waiting wherever a call
// cannot go on. Each wait gets the full timeout afresh, so the whole exchange may last longer.
// before_send runs once connected and before the first byte; a text it returns ends the exchange
// as the error. Failures come back in the result through failed(), not as exceptions.
Exchange tcp_request(const std::string& ip, uint16_t port, std::string_view request, size_t max_reply,
                     std::chrono::milliseconds timeout, const std::function<std::string()>& before_send) {
    Exchange result;
    auto failed = [&](int e) {
        result.ok = false;
        result.refused = e == WSAECONNREFUSED;
        result.error = error_text(static_cast<unsigned long>(e));
        return result;
    };
    // Closes the socket on each way out, INVALID_SOCKET excepted.
    std::unique_ptr<SOCKET, void (*)(SOCKET*)> s(new SOCKET(new_socket(SOCK_STREAM, IPPROTO_TCP)), [](SOCKET* p) {
        if (*p != INVALID_SOCKET) ::closesocket(*p);
        delete p;
    });
    if (*s == INVALID_SOCKET) return failed(::WSAGetLastError());
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // Takes dotted numbers only; a host name is not looked up.
    if (::inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1) return failed(WSAEINVAL);
    // select() rather than WSAPoll: older WSAPoll does not report a refused connection.
    auto wait_for = [&](bool write) {
        fd_set set, errors;
        FD_ZERO(&set);
        FD_ZERO(&errors);
        FD_SET(*s, &set);
        FD_SET(*s, &errors);
        // Seconds and microseconds: 1500 ms gives 1 and 500,000.
        timeval tv{static_cast<long>(timeout.count() / 1000), static_cast<long>(timeout.count() % 1000 * 1000)};
        int n = ::select(0, write ? nullptr : &set, write ? &set : nullptr, &errors, &tv);
        if (n == 0) return WSAETIMEDOUT;
        if (n == SOCKET_ERROR) return ::WSAGetLastError();
        // Winsock reports a failed connect in this set, not in the write set. SO_ERROR holds the
        // reason, such as WSAECONNREFUSED, which failed() turns into refused; a reason of 0 still
        // has to count as a failure.
        if (FD_ISSET(*s, &errors)) {
            int err = 0, len = sizeof err;
            ::getsockopt(*s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len);
            return err != 0 ? err : WSAECONNRESET;
        }
        return 0;
    };
    set_blocking(*s, false);
    if (::connect(*s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // WSAEWOULDBLOCK only says that the connect is under way; the socket turns writable once
        // it succeeds.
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
            // The send buffer is full: wait for room, then try again from the same offset.
            if (int e = wait_for(true); e != 0) return failed(e);
            continue;
        }
        sent += static_cast<size_t>(n);
    }
    // Without this wait the non-blocking recv would fail at once when the reply is not there yet.
    if (int e = wait_for(false); e != 0) return failed(e);
    std::string buffer(max_reply, '\0');
    int n = ::recv(*s, buffer.data(), static_cast<int>(std::min<size_t>(max_reply, 1 << 30)), 0);
    if (n == SOCKET_ERROR) return failed(::WSAGetLastError());
    buffer.resize(static_cast<size_t>(n));
    // A peer that closes without a word gives ok with an empty reply.
    result.ok = true;
    result.reply = std::move(buffer);
    return result;
}

} // namespace platform
