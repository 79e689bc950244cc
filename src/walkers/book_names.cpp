#include "walkers/book_names.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace walkers {
namespace {

std::string_view base_name_of(std::string_view path) {
    size_t slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = file.rfind('.');
    if (dot == std::string_view::npos || file.find_first_not_of('.') >= dot) return file;
    return file.substr(0, dot);
}

} // namespace

std::vector<std::pair<std::string, std::string>> name_found_books(const std::vector<std::string>& rows) {
    std::vector<std::pair<std::string, std::string>> books;
    books.reserve(rows.size());
    std::unordered_set<std::string> taken;
    // Per base name, the numbers below which every numbered name is taken: names are only ever added,
    // so probing again from 1 would find the same first free number.
    std::unordered_map<std::string, long> probed;
    for (const std::string& row : rows) {
        const std::string base(base_name_of(row));
        std::string candidate = base;
        if (taken.contains(candidate)) {
            long& n = probed[base];
            do candidate = base + " (" + std::to_string(++n) + ")";
            while (taken.contains(candidate));
        }
        taken.insert(candidate);
        books.emplace_back(std::move(candidate), row);
    }
    return books;
}

} // namespace walkers
