#include "walkers/book_names.hpp"

#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "walkers/search_rules.hpp"

namespace walkers {

std::vector<std::pair<std::string, std::string>> name_found_books(const std::vector<std::string>& rows) {
    std::vector<std::pair<std::string, std::string>> books;
    books.reserve(rows.size());
    std::unordered_set<std::string> taken;
    // Per base name, the numbers below which every numbered name is taken: names are only ever added,
    // so probing again from 1 would find the same first free number.
    std::unordered_map<std::string, long> probed;
    for (const std::string& row : rows) {
        const std::string base(split_name(file_name_of(row)).base);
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
