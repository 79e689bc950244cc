/*
 * Turns the text of config.ini into the text a change would leave, without touching any file. The
 * functions that drop or swap lines share one path: for_each_line hands over a line, trim_line
 * strips it, and a test decides whether add_trimmed copies it to the result. Kept lines therefore
 * come out trimmed with a uniform line end, even where the change did not concern them. The two
 * replacing functions return no value when nothing matched, which lets a caller skip the write.
 */
#include "config/rewrites.hpp"

#include "config/commands.hpp"
#include "config/header.hpp"
#include "config/lines.hpp"
#include "core/text.hpp"

namespace config {
namespace {

void add_trimmed(std::string& out, std::string_view trimmed) {
    out += trimmed;
    out += line_end;
}

} // namespace

// The line end goes in front of the new line, so the new line cannot run into a last line that had
// no line end of its own.
std::string append_line(std::string_view text, std::string_view new_line) {
    std::string out = to_crlf(text);
    out += line_end;
    out += to_crlf(new_line);
    return out;
}

std::string delete_matching_lines(std::string_view text, std::string_view match, bool only_once, bool from_end,
                                  std::vector<std::string>& deleted) {
    std::string out;
    // The two spare bytes are for the CR LF added after a last line that came without one.
    out.reserve(text.size() + 2);
    size_t count = 0;
    for_each_line(text, [&](std::string_view line) {
        std::string_view trimmed = trim_line(line);
        bool selected = from_end ? core::ends_with(trimmed, match) : core::starts_with(trimmed, match);
        // With only_once, the count turns later matches into kept lines: of three matching lines,
        // the first is deleted and the other two are copied.
        if (!selected || (only_once && count >= 1)) {
            add_trimmed(out, trimmed);
            return;
        }
        deleted.emplace_back(trimmed);
        ++count;
    });
    return out;
}

std::string delete_matching_lines_in_turn(std::string_view text, std::initializer_list<std::string_view> matches,
                                          std::vector<std::vector<std::string>>& deleted) {
    // Gives deleted[kind] below a list to write to for each match, and clears what the caller had
    // there. delete_matching_lines instead adds to the list it is given.
    deleted.assign(matches.size(), {});
    std::string out;
    out.reserve(text.size() + 2);
    for_each_line(text, [&](std::string_view line) {
        std::string_view trimmed = trim_line(line);
        size_t kind = 0;
        for (std::string_view match : matches) {
            if (core::starts_with(trimmed, match)) {
                deleted[kind].emplace_back(trimmed);
                // Ends the work on this line only, so one line is never listed twice. With the
                // matches "Add" and "Add>{" in that order, a line beginning "Add>{" goes to
                // deleted[0].
                return;
            }
            ++kind;
        }
        add_trimmed(out, trimmed);
    });
    return out;
}

std::optional<std::string> replace_line(std::string_view text, std::string_view line,
                                        std::optional<std::string_view> replacement) {
    const std::string_view wanted = trim_line(line);
    std::string out;
    out.reserve(text.size() + (replacement ? replacement->size() : 0) + 2);
    bool found = false;
    for_each_line(text, [&](std::string_view raw) {
        std::string_view trimmed = trim_line(raw);
        // The comparison is for the whole trimmed line, and found limits it to the first one:
        // later duplicates are copied like other lines.
        if (!found && trimmed == wanted) {
            found = true;
            if (replacement) add_trimmed(out, *replacement);
            return;
        }
        add_trimmed(out, trimmed);
    });
    if (!found) return std::nullopt;
    return out;
}

std::string update_under_header(std::string_view text) {
    std::string out = data_on_disk();
    out.reserve(out.size() + text.size() + 2);
    for_each_line(text, [&](std::string_view line) {
        std::string_view trimmed = trim_line(line);
        // Drops a user's own comment lines as well as those of an older header. Blank lines stay.
        if (!core::starts_with(trimmed, "#")) add_trimmed(out, trimmed);
    });
    return out;
}

std::string look_line(Command command, std::string_view value) {
    std::string line(command_word(command));
    // The value is put between the quotation marks unescaped, so it must not contain one itself.
    line += ">{\"";
    line += value;
    line += "\"}";
    return line;
}

std::string book_line(std::string_view name, std::string_view value_text) {
    std::string line;
    line.reserve(name.size() + value_text.size() + 8);
    line += "Add>{";
    line += name;
    line += "}~{";
    line += value_text;
    line += '}';
    return line;
}

// book_line joins its parts without checking them, so this test has to come before it. A line end
// would split the book over two lines, and a further "}~{" would blur where the value begins.
bool storable_book_text(std::string_view name, std::string_view value_text) {
    auto plain = [](std::string_view s) {
        // The NUL is named apart: in a C string it would end the set of characters.
        return core::is_valid_utf8(s) && s.find_first_of("\r\n>\"'") == std::string_view::npos &&
               s.find('\0') == std::string_view::npos;
    };
    return plain(name) && plain(value_text) && value_text.find("}~{") == std::string_view::npos;
}

std::string delete_book_lines(std::string_view text, std::optional<std::string_view> name) {
    std::string out;
    out.reserve(text.size() + 2);
    for_each_line(text, [&](std::string_view line) {
        std::string_view trimmed = trim_line(line);
        auto book = book_name_of_line(trimmed);
        // Removes each book line of the name, duplicates included, whereas replace_book_value
        // changes only the first that holds the book.
        if (book && (!name || *book == *name)) return;
        add_trimmed(out, trimmed);
    });
    return out;
}

std::optional<std::string> replace_book_value(std::string_view text, std::string_view name,
                                              std::string_view value_text) {
    std::string out;
    out.reserve(text.size() + value_text.size() + 16);
    bool replaced = false;
    for_each_line(text, [&](std::string_view line) {
        std::string_view trimmed = trim_line(line);
        if (!replaced) {
            // The parser takes the first line of the name whose value it accepts (an empty value is
            // refused by the catalogue, so such a line does not hold the book).
            Line read = read_line(trimmed);
            if (read.kind == LineKind::command && find_command(read.word) == Command::add) {
                auto split = split_add_value(read.value);
                // The name is compared after its quotation marks are taken out, so `name` must be
                // passed without them. A line of the right name with an empty value is copied, and
                // the search goes on.
                if (split && clear_quotation_mark(split->name) == name &&
                    !clear_quotation_mark(split->book_value).empty()) {
                    // The line is built anew from the arguments, so quotation marks around the old
                    // name or value are not carried over.
                    add_trimmed(out, book_line(name, value_text));
                    replaced = true;
                    return;
                }
            }
        }
        add_trimmed(out, trimmed);
    });
    if (!replaced) return std::nullopt;
    return out;
}

} // namespace config
