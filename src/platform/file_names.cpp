/*
 * Builds the names of temporaries and reads them back. temporary_name puts the prefix from
 * temporary_prefix into the target's own folder and adds the process id and a count; writer_of
 * takes a bare file name and the same prefix and recovers the id. The two must keep to one form,
 * or written names are no longer recognised. The count is the only shared state, atomic so that
 * threads get different numbers.
 */
#include "platform/file_names.hpp"

#include <atomic>
#include <climits>

namespace platform::files {
namespace {

// A number as temporary_name writes it: decimal digits, no sign, no leading zero, within `max`.
std::optional<unsigned long> plain_number(std::string_view digits, unsigned long max) {
    if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
    unsigned long value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > max) return std::nullopt;
    return value;
}

} // namespace

std::string shown_path(const std::string& path, const std::string& target) {
    std::string text = "'" + path + "'";
    if (target != path) text += " -> '" + target + "'";
    return text;
}

std::string temporary_prefix(const std::string& target, std::string_view separators) {
    auto slash = target.find_last_of(separators);
    std::string prefix = ".";
    prefix += slash == std::string::npos ? target : target.substr(slash + 1);
    prefix += ".tmp-";
    return prefix;
}

std::string temporary_name(const std::string& target, std::string_view separators, std::uint32_t pid) {
    static std::atomic<unsigned> counter{0};
    auto slash = target.find_last_of(separators);
    // The separator stays with the folder; a target without one gives a relative name. "/a/b.ini"
    // with pid 42 gives "/a/.b.ini.tmp-42-0" on the first call.
    std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return dir + temporary_prefix(target, separators) + std::to_string(pid) + "-" + std::to_string(counter++);
}

std::optional<std::uint32_t> writer_of(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.substr(0, prefix.size()) != prefix) return std::nullopt;
    std::string_view rest = name.substr(prefix.size());
    auto dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto pid = plain_number(rest.substr(0, dash), INT_MAX);
    // After the prefix, "42-0" gives 42, while "42-", "0-1" and "42-1-2" are refused.
    if (!pid || *pid == 0 || !plain_number(rest.substr(dash + 1), UINT_MAX)) return std::nullopt;
    return static_cast<std::uint32_t>(*pid);
}

} // namespace platform::files
