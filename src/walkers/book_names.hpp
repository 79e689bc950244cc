#pragma once
// The books that the quick search's save makes of the found-books rows: each row's file, named by its
// base name, a repeated name numbered " (1)", " (2)", ... among the rows of one save.
#include <string>
#include <utility>
#include <vector>

namespace walkers {

// (name, path) for every row, in row order: the base name of the row's file, split as the search
// splits it. Names are compared exactly, only with those made from the same rows.
std::vector<std::pair<std::string, std::string>> name_found_books(const std::vector<std::string>& rows);

} // namespace walkers
