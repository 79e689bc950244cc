// Winsock's start and the sockets of the loopback port.
#include "platform/windows/winsock.hpp"

#include <mutex>

namespace platform::windows {

void start_winsock() {
    static std::once_flag once;
    // Threads that arrive during the first call wait here until it has finished.
    std::call_once(once, [] {
        WSADATA data{};
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
}

SOCKET new_socket(int type, int protocol) {
    start_winsock();
    return ::WSASocketW(AF_INET, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

void set_blocking(SOCKET s, bool blocking) {
    // FIONBIO turns non-blocking mode on with a non-zero value, so the flag is inverted.
    u_long mode = blocking ? 0 : 1;
    ::ioctlsocket(s, FIONBIO, &mode);
}

} // namespace platform::windows
