#pragma once
// The host's table of TCP/IPv4 sockets as Linux prints it (/proc/net/tcp): which user owns a socket.
// Read on Linux, and under wine on Windows, where the system's own table names no process for many
// sockets.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The user id owning the socket whose own address is `from` and whose other end is `to` (addresses
// and ports in network byte order; a listener's other end is 0.0.0.0:0), found in `table`, the text
// of /proc/net/tcp. Nothing when the table has no such socket, or when no process holds it any more
// (a socket closed by its process, waiting out its end).
std::optional<std::uint32_t> tcp_table_uid(std::string_view table, std::uint32_t from_ip, std::uint16_t from_port,
                                           std::uint32_t to_ip, std::uint16_t to_port);

// The longest table read (a line of about 150 bytes a socket): past it the rest is not looked at.
inline constexpr std::size_t tcp_table_bound = 64u << 20;

} // namespace platform
