#pragma once
// Whose socket the other end of a loopback connection (or a listener) is. Windows names the process
// holding each socket in its TCP table, and that process's token names its user, compared with ours.
// Under wine the table names no process for most sockets (not for listeners, not for accepted ones,
// never for a program of the host): for a socket no process is named for, the host's own table
// (/proc/net/tcp, through wine's view of the host's files) tells the socket's user, compared with the
// host user wine runs us as. On Windows that fallback is never taken. Only platform/windows/ includes
// this header.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/loopback.hpp"

namespace platform::windows {

// One socket of the system's TCP table: its own address, its other end (0.0.0.0:0 for a listener),
// addresses and ports in network byte order, and the process holding it (0: the system names none).
struct TcpTableRow {
    std::uint32_t local_ip = 0;
    std::uint16_t local_port = 0;
    std::uint32_t remote_ip = 0;
    std::uint16_t remote_port = 0;
    bool listening = false;
    unsigned long pid = 0;
};

// What a socket's owner is judged by.
struct OwnerTables {
    // The system's TCP table (GetExtendedTcpTable); not read under wine, where it names a process for
    // few sockets and costs much to read.
    std::vector<TcpTableRow> system;
    // Under wine only (never on Windows): the text of the host's /proc/net/tcp, and the host user this
    // process runs as.
    std::optional<std::string> host_table;
    std::optional<std::uint32_t> host_uid;
};

// The socket looked for: its own address and its other end, in network byte order; a listener has no
// other end (to is 0.0.0.0:0 and `listening` is set).
struct SocketPair {
    std::uint32_t from_ip = 0;
    std::uint16_t from_port = 0;
    std::uint32_t to_ip = 0;
    std::uint16_t to_port = 0;
    bool listening = false;
};

// The tables as the system gives them now: on Windows its TCP table, under wine the host's table and
// user.
OwnerTables read_owner_tables();
// Under wine, the text of the host's /proc/net/tcp now; nothing on Windows.
std::optional<std::string> read_host_tcp_table();

// The owner of `socket` by `tables`: the user of the process the system's table names for it (a
// process that is gone is unknown); else, under wine, the host user holding it (ours when it is the
// host user wine runs us as); else unknown.
PeerOwner socket_owner(const OwnerTables& tables, const SocketPair& socket);

// The user a process runs as, against ours: unknown when the process is gone or tells no user.
PeerOwner owner_of_process(unsigned long pid);

// Whether this process runs under wine (its ntdll has wine_get_version).
bool running_under_wine();

} // namespace platform::windows
