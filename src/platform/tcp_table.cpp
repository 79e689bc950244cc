#include "platform/tcp_table.hpp"

#include <bit>
#include <cstdio>

namespace platform {
namespace {

// The table prints ports as numbers and addresses as the kernel holds them (network order read as a
// number): a port in network order is turned into a number to compare.
std::uint16_t port_number(std::uint16_t network_order) {
    if constexpr (std::endian::native == std::endian::little)
        return static_cast<std::uint16_t>((network_order >> 8) | (network_order << 8));
    return network_order;
}

} // namespace

std::optional<std::uint32_t> tcp_table_uid(std::string_view table, std::uint32_t from_ip, std::uint16_t from_port,
                                           std::uint32_t to_ip, std::uint16_t to_port) {
    from_port = port_number(from_port);
    to_port = port_number(to_port);
    bool heading = true;
    while (!table.empty()) {
        size_t end = table.find('\n');
        std::string line(table.substr(0, end));
        table.remove_prefix(end == std::string_view::npos ? table.size() : end + 1);
        if (heading) {
            heading = false;
            continue;
        }
        unsigned local_ip = 0, local_port = 0, remote_ip = 0, remote_port = 0, uid = 0;
        unsigned long inode = 0;
        // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
        if (std::sscanf(line.c_str(), " %*u: %8X:%4X %8X:%4X %*X %*X:%*X %*X:%*X %*X %u %*u %lu", &local_ip,
                        &local_port, &remote_ip, &remote_port, &uid, &inode) != 6)
            continue;
        if (local_ip != from_ip || remote_ip != to_ip || local_port != from_port || remote_port != to_port) continue;
        // A socket no process holds any more shows no owner.
        if (inode == 0) return std::nullopt;
        return uid;
    }
    return std::nullopt;
}

} // namespace platform
