#include "config/commands.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace config {
namespace {

struct Row {
    Command command;
    std::string_view word;
    std::string_view key; // upper case
};

constexpr std::array<Row, 6> table{{
    {Command::add, "Add", "ADD"},
    {Command::set_background, "SetBackground", "SETBACKGROUND"},
    {Command::set_background_color, "SetBackgroundColor", "SETBACKGROUNDCOLOR"},
    {Command::set_tool_bar_color, "SetToolBarColor", "SETTOOLBARCOLOR"},
    {Command::set_main_options_color, "SetMainOptionsColor", "SETMAINOPTIONSCOLOR"},
    {Command::auto_open, "AutoOpen", "AUTOOPEN"},
}};

constexpr size_t longest_key = 19;


} // namespace

std::string_view command_word(Command command) {
    for (const Row& row : table)
        if (row.command == command) return row.word;
    return {};
}

std::optional<Command> find_command(std::string_view word) {
    // Raise the word into a small buffer; a word that grows past the longest key matches nothing.
    std::array<char, longest_key> upper{};
    size_t n = 0;
    for (size_t i = 0; i < word.size(); ++i) {
        if (n == upper.size()) return std::nullopt;
        auto c = static_cast<unsigned char>(word[i]);
        if (c >= 'a' && c <= 'z') {
            upper[n++] = static_cast<char>(c - 'a' + 'A');
        } else if (c == 0xC5 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) == 0xBF) {
            upper[n++] = 'S'; // U+017F LATIN SMALL LETTER LONG S
            ++i;
        } else if (c == 0xC4 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) == 0xB1) {
            upper[n++] = 'I'; // U+0131 LATIN SMALL LETTER DOTLESS I
            ++i;
        } else {
            upper[n++] = static_cast<char>(c);
        }
    }
    // Every key has a length of its own, so one comparison decides.
    std::string_view key(upper.data(), n);
    for (const Row& row : table)
        if (row.key.size() == n)
            return std::equal(key.begin(), key.end(), row.key.begin()) ? std::optional(row.command) : std::nullopt;
    return std::nullopt;
}

Line read_line(std::string_view trimmed) {
    Line line;
    if (trimmed.empty()) return line;
    if (trimmed.front() == '#') {
        line.kind = LineKind::comment;
        return line;
    }
    size_t gt = trimmed.find('>');
    if (gt == std::string_view::npos || trimmed.find('>', gt + 1) != std::string_view::npos) {
        line.kind = LineKind::no_single_separator;
        return line;
    }
    line.kind = LineKind::command;
    line.word = trimmed.substr(0, gt);
    line.value = trimmed.substr(gt + 1);
    return line;
}

std::optional<AddValue> split_add_value(std::string_view value) {
    if (value.empty() || value.front() != '{') return std::nullopt;
    // Walk the "}" forward (memchr: a line has few of them). The split is at the last "}~{" that
    // still has a "}" after it; a "}" after a separator lies 3 or more bytes on, so the last separator
    // fails only when its own "}" is the last "}" of the value, and then the one before it is taken.
    const char* data = value.data();
    const size_t size = value.size();
    size_t last_brace = std::string_view::npos;
    size_t last_sep = std::string_view::npos, sep_before = std::string_view::npos;
    for (size_t from = 1; from < size;) {
        auto brace = static_cast<const char*>(std::memchr(data + from, '}', size - from));
        if (!brace) break;
        size_t at = static_cast<size_t>(brace - data);
        last_brace = at;
        if (at + 2 < size && data[at + 1] == '~' && data[at + 2] == '{') {
            sep_before = last_sep;
            last_sep = at;
            from = at + 3;
        } else {
            from = at + 1;
        }
    }
    size_t sep = last_sep != std::string_view::npos && last_sep < last_brace ? last_sep : sep_before;
    if (sep == std::string_view::npos) return std::nullopt;
    return AddValue{value.substr(1, sep - 1), value.substr(sep + 3, last_brace - sep - 3)};
}

std::optional<std::string_view> split_braced_value(std::string_view value) {
    if (value.empty() || value.front() != '{') return std::nullopt;
    size_t last_brace = value.rfind('}');
    if (last_brace == std::string_view::npos || last_brace < 1) return std::nullopt;
    return value.substr(1, last_brace - 1);
}

bool has_quotation_mark(std::string_view text) {
    return std::memchr(text.data(), '"', text.size()) || std::memchr(text.data(), '\'', text.size());
}

std::string clear_quotation_mark(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != '"' && c != '\'') out += c;
    return out;
}

std::optional<std::string> book_name_of_line(std::string_view trimmed) {
    Line line = read_line(trimmed);
    if (line.kind != LineKind::command || find_command(line.word) != Command::add) return std::nullopt;
    auto split = split_add_value(line.value);
    if (!split) return std::nullopt;
    return clear_quotation_mark(split->name);
}

} // namespace config
