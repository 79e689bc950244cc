// What a regular file reads the same way on every system: the whole file within a bound, through the
// side's own read_at.
#include "platform/files.hpp"

namespace platform::files {

std::optional<std::string> RegularFile::read_all(std::uint64_t max_bytes) const {
    if (size_ > max_bytes) return std::nullopt;
    std::string bytes = read_at(0, static_cast<std::size_t>(size_));
    // The file may have grown since it was measured: read on until its end, within the bound.
    for (std::string more; !(more = read_at(bytes.size(), 1 << 16)).empty();) {
        bytes += more;
        if (bytes.size() > max_bytes) return std::nullopt;
    }
    return bytes;
}

} // namespace platform::files
