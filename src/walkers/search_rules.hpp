#pragma once
// The quick search's name rules, as pure functions: how a file name splits into base name and
// extension, and how often a file is found by a filter list and switches.
// The save as books uses the same split.
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_tree.hpp"

namespace walkers {

struct NameParts {
    std::string_view base;      // "archive.tar" of "archive.tar.gz"
    std::string_view extension; // ".gz"; empty for "README" and ".hidden"
};

// The extension is the part from the last "." when some character other than a dot stands before it.
NameParts split_name(std::string_view file_name);
// A found file's full path and the last component of a path follow the system's rules.
using platform::tree::file_name_of;
using platform::tree::join_path;

// The four switches of the filter rules (`filter_dict`).
struct FilterDict {
    bool must_same_as_filter_name = false;
    bool must_be_executable = false;
    bool compare_from_end_to_start = false;
    std::string custom_ext_name;
};

// How many times a file is found (0: not found). `in_subfolder` turns on the "*" extension patterns,
// which apply to the files of subfolders only.
int match_count(std::string_view file_name, const std::vector<std::string>& filter_list, const FilterDict& filter,
                bool in_subfolder);

// "Filter List : [...]" and the four other settings lines, in order. In an entry a `'` or `\` gets a
// backslash.
std::vector<std::string> settings_lines(const std::vector<std::string>& filter_list, bool file_must_be_executable,
                                        const FilterDict& filter);

} // namespace walkers
