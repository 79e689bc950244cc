#pragma once
// The books that the quick search's save makes of the found-books rows: each row's file, named by its
// base name, a repeated name numbered " (1)", " (2)", ... among the rows of one save.
#include <string>
#include <utility>
#include <vector>

namespace walkers {

// (name, path) for every row, in row order. The file name is the text after the row's last "/";
// the base name is the file name without its extension (from the last dot that something other than
// dots stands before). Names are compared exactly, only with those made from the same rows.
std::vector<std::pair<std::string, std::string>> name_found_books(const std::vector<std::string>& rows);

} // namespace walkers
