#pragma once
// What the loopback listener and the second start's client share on Winsock: starting it once,
// sockets that no started program inherits, and the conversions between a SOCKET and the int that the
// platform's interfaces carry. Only platform/windows/ includes this header.
#include <winsock2.h>

namespace platform::windows {

// Starts Winsock for the process, once (later calls return at once).
void start_winsock();
// A new socket of `type` over IPv4 that is never inherited; INVALID_SOCKET with WSAGetLastError set
// when none can be made.
SOCKET new_socket(int type, int protocol);
// Blocking or non-blocking mode.
void set_blocking(SOCKET s, bool blocking);

// A SOCKET as the int that LoopbackListener's connections are, and back (socket handles fit in 32
// bits).
inline SOCKET as_socket(int fd) { return static_cast<SOCKET>(static_cast<unsigned int>(fd)); }
inline int as_fd(SOCKET s) { return static_cast<int>(s); }

} // namespace platform::windows
