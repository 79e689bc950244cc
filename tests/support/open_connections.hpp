#pragma once
// What the loopback server would leave behind if it failed to close a connection. On Linux: the
// process's open descriptors. On Windows: the connections on the server's port that the system's TCP
// table shows still open on the server's side (established, or waiting for the server's close); a
// count of the process's handles is not to be had under wine, which reports none.
#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <vector>
#else
#include <filesystem>
#endif

namespace testing_support {

inline std::size_t open_connections([[maybe_unused]] std::uint16_t server_port) {
#ifdef _WIN32
    std::vector<char> buffer;
    ULONG size = 0;
    DWORD r = ERROR_INSUFFICIENT_BUFFER;
    for (int attempt = 0; attempt < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        r = ::GetTcpTable(buffer.empty() ? nullptr : reinterpret_cast<MIB_TCPTABLE*>(buffer.data()), &size, FALSE);
    }
    if (r != NO_ERROR) return 0;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE*>(buffer.data());
    std::size_t open = 0;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const MIB_TCPROW& row = table->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != server_port) continue;
        if (row.dwState == MIB_TCP_STATE_ESTAB || row.dwState == MIB_TCP_STATE_CLOSE_WAIT) ++open;
    }
    return open;
#else
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
#endif
}

} // namespace testing_support
