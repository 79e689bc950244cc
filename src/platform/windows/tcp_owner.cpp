// The owner of a loopback socket: the system's TCP table and the holding process's user, or under wine
// the host's socket table and user.
#include "platform/windows/tcp_owner.hpp"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdlib>
#include <string_view>

#include "platform/tcp_table.hpp"

namespace platform::windows {
namespace {

// The user of a process's token (TOKEN_USER and the SID after it), empty when it cannot be read.
std::vector<char> user_of(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<char> user(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size)) user.clear();
    ::CloseHandle(token);
    return user;
}

// A file of the host as wine shows it (wine names the host's root as a drive of its own), read whole
// up to `bound`; nothing when it cannot be read.
std::optional<std::string> read_host_file(const char* unix_path, size_t bound) {
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    auto dos_name = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!dos_name) return std::nullopt;
    WCHAR* name = dos_name(unix_path);
    if (!name) return std::nullopt;
    HANDLE file = ::CreateFileW(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ::HeapFree(::GetProcessHeap(), 0, name);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    // The kernel makes such a file's text as it is read: its size is known only at its end.
    std::string text;
    char buffer[64 * 1024];
    DWORD n = 0;
    while (text.size() < bound && ::ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    ::CloseHandle(file);
    return text;
}

// The host user wine runs this process as: the effective user id of /proc/self/status. Wine opens
// host files in its server, so "self" is the server there; it runs as the same user as every process
// of its prefix (wine refuses a prefix or a server folder that is not the user's own).
std::optional<std::uint32_t> read_host_uid() {
    std::optional<std::string> status = read_host_file("/proc/self/status", 64 * 1024);
    if (!status) return std::nullopt;
    std::string_view text = *status;
    size_t at = text.find("\nUid:");
    if (at == std::string_view::npos) return std::nullopt;
    // "Uid:" real, effective, saved, file system.
    const char* p = text.data() + at + 5;
    char* end = nullptr;
    std::strtoul(p, &end, 10);
    if (end == p) return std::nullopt;
    p = end;
    unsigned long effective = std::strtoul(p, &end, 10);
    if (end == p) return std::nullopt;
    return static_cast<std::uint32_t>(effective);
}

// The host user, read once: it does not change while the process runs.
std::optional<std::uint32_t> host_uid() {
    static const std::optional<std::uint32_t> uid = read_host_uid();
    return uid;
}

} // namespace

bool running_under_wine() {
    static const bool wine =
        ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

PeerOwner owner_of_process(unsigned long pid) {
    std::vector<char> ours = user_of(::GetCurrentProcess());
    if (ours.empty()) return PeerOwner::unknown;
    if (pid == ::GetCurrentProcessId()) return PeerOwner::ours;
    HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // A process we may not even look at is not ours; one that is gone tells nothing.
    if (!process) return ::GetLastError() == ERROR_ACCESS_DENIED ? PeerOwner::other : PeerOwner::unknown;
    // A process that has ended (its object kept by a handle somewhere) holds no socket any more.
    DWORD status = 0;
    if (!::GetExitCodeProcess(process, &status) || status != STILL_ACTIVE) {
        ::CloseHandle(process);
        return PeerOwner::unknown;
    }
    std::vector<char> theirs = user_of(process);
    ::CloseHandle(process);
    if (theirs.empty()) return PeerOwner::unknown;
    bool same = ::EqualSid(reinterpret_cast<TOKEN_USER*>(ours.data())->User.Sid,
                           reinterpret_cast<TOKEN_USER*>(theirs.data())->User.Sid) != 0;
    return same ? PeerOwner::ours : PeerOwner::other;
}

OwnerTables read_owner_tables() {
    OwnerTables tables;
    if (running_under_wine()) {
        // Wine's own table is not read: it names a process for few sockets, and finding those costs it
        // a look at every descriptor of every process (about a second with a few hundred sockets open).
        // Every process it could name runs as the one host user, which the host's table tells.
        tables.host_table = read_host_tcp_table();
        tables.host_uid = host_uid();
        return tables;
    }
    std::vector<char> buffer;
    DWORD size = 0;
    DWORD r = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between asking its size and reading it.
    for (int attempt = 0; attempt < 4 && r == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        r = ::GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, AF_INET,
                                  TCP_TABLE_OWNER_PID_ALL, 0);
    }
    if (r == NO_ERROR) {
        const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
        tables.system.reserve(table->dwNumEntries);
        for (DWORD i = 0; i < table->dwNumEntries; ++i) {
            const MIB_TCPROW_OWNER_PID& row = table->table[i];
            // The ports sit in the low 16 bits, in network order.
            tables.system.push_back({row.dwLocalAddr, static_cast<std::uint16_t>(row.dwLocalPort), row.dwRemoteAddr,
                                     static_cast<std::uint16_t>(row.dwRemotePort), row.dwState == MIB_TCP_STATE_LISTEN,
                                     row.dwOwningPid});
        }
    }
    return tables;
}

std::optional<std::string> read_host_tcp_table() {
    if (!running_under_wine()) return std::nullopt;
    return read_host_file("/proc/net/tcp", tcp_table_bound);
}

PeerOwner socket_owner(const OwnerTables& tables, const SocketPair& socket) {
    for (const TcpTableRow& row : tables.system) {
        if (row.local_ip != socket.from_ip || row.local_port != socket.from_port) continue;
        if (socket.listening ? !row.listening
                             : row.listening || row.remote_ip != socket.to_ip || row.remote_port != socket.to_port)
            continue;
        if (row.pid != 0) return owner_of_process(row.pid);
        break;
    }
    // No process named: only the host can tell, and only under wine.
    if (!tables.host_table || !tables.host_uid) return PeerOwner::unknown;
    std::optional<std::uint32_t> uid = tcp_table_uid(*tables.host_table, socket.from_ip, socket.from_port,
                                                     socket.listening ? 0 : socket.to_ip,
                                                     socket.listening ? 0 : socket.to_port);
    if (!uid) return PeerOwner::unknown;
    return *uid == *tables.host_uid ? PeerOwner::ours : PeerOwner::other;
}

} // namespace platform::windows
