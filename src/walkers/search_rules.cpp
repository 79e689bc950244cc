// The quick search's name rules.
#include "walkers/search_rules.hpp"

namespace walkers {
namespace {

const char* word(bool b) { return b ? "True" : "False"; }

// An empty `p` matches every text, here and in finishes(). The size test also keeps the
// subtraction in finishes() from wrapping below zero.
bool begins(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.compare(0, p.size(), p) == 0; }
bool finishes(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.compare(s.size() - p.size(), p.size(), p) == 0;
}

} // namespace

// Both parts are views into `file_name` and must not outlive it. The extension keeps its dot.
NameParts split_name(std::string_view file_name) {
    size_t dot = file_name.rfind('.');
    // In ".hidden" the last dot is at 0 and the first other character at 1, so there is no
    // extension. In "..a.txt" they are at 3 and 2, which gives "..a" and ".txt". A name of dots
    // alone yields npos, which also counts as no extension.
    if (dot == std::string_view::npos || file_name.find_first_not_of('.') >= dot) return {file_name, {}};
    return {file_name.substr(0, dot), file_name.substr(dot)};
}

// Comparisons are by exact bytes, so "Setup.EXE" fails the ".exe" rule. The custom extension is
// compared with its dot: ".mp4" accepts "clip.mp4", while "mp4" refuses it.
int match_count(std::string_view file_name, const std::vector<std::string>& filter_list, const FilterDict& filter,
                bool in_subfolder) {
    auto [base, extension] = split_name(file_name);
    // The extension rules decide first: a file they refuse is never found.
    if (!filter.custom_ext_name.empty() && filter.custom_ext_name != extension) return 0;
    if (filter.must_be_executable && extension != ".exe") return 0;
    if (filter.must_same_as_filter_name)
        for (const auto& entry : filter_list)
            if (base == entry) return 1;
    int found = 0;
    // Returns before the loop below, so "*" patterns have no effect when comparing from the end.
    if (filter.compare_from_end_to_start) {
        for (const auto& entry : filter_list)
            if (finishes(base, entry)) ++found;
        return found;
    }
    for (const auto& entry : filter_list) {
        if (begins(base, entry)) ++found;
        if (in_subfolder && !entry.empty() && entry.front() == '*') {
            // Dropping the stars turns "*.mp4" into ".mp4", which is compared with the whole
            // extension, not a part of it. This adds to the prefix hit above, so one entry can
            // count twice.
            std::string pattern;
            for (char c : entry)
                if (c != '*') pattern.push_back(c);
            if (extension == pattern) ++found;
        }
    }
    return found;
}

std::vector<std::string> settings_lines(const std::vector<std::string>& filter_list, bool file_must_be_executable,
                                        const FilterDict& filter) {
    std::string list = "Filter List : [";
    for (size_t i = 0; i < filter_list.size(); ++i) {
        if (i) list += ", ";
        list += '\'';
        // The entry it's is written as 'it\'s', so a quote inside an entry cannot be taken for its
        // end.
        for (char c : filter_list[i]) {
            if (c == '\'' || c == '\\') list += '\\';
            list += c;
        }
        list += '\'';
    }
    list += ']';
    return {list,
            std::string("File must be executable : ") + word(file_must_be_executable),
            std::string("Compare from end to start : ") + word(filter.compare_from_end_to_start),
            std::string("Must same as filter: ") + word(filter.must_same_as_filter_name),
            "Custom ext: " + filter.custom_ext_name};
}

} // namespace walkers
