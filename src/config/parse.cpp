/*
 * Turns the text of a config.ini into a Parsed in one walk over its marks. The walk notes the
 * separators, braces and quotation marks of the current line in shared locals; at a line end
 * finish_line judges the line from them, and only then may next_line reset them. Accepted lines
 * become books, schedules or look values, while refused ones become numbered log entries. The
 * warning box text is later cut from that log by the recorded ends of its entries.
 */
#include "config/parse.hpp"

#include <algorithm>

#include "config/commands.hpp"
#include "config/lines.hpp"
#include "config/marks.hpp"
#include "config/rewrites.hpp"
#include "core/text.hpp"

namespace config {
namespace {

// The message of a value that does not match its command's pattern.
std::string_view format_message(Command command) {
    switch (command) {
    case Command::add: return "參數錯誤! 找不到分格符(括號)\n正確格式: Add>{書籍名稱}~{可執行檔路徑}";
    case Command::set_background: return "參數錯誤! 找不到分格符(括號)\n正確格式: SetBackground>{背景路徑}";
    case Command::set_background_color:
        return "參數錯誤! 找不到分格符(括號)\n正確格式: SetBackgroundColor>{HTML顏色}";
    case Command::set_tool_bar_color: return "參數錯誤! 找不到分格符(括號)\n正確格式: SetToolBarColor>{HTML顏色}";
    case Command::set_main_options_color:
        return "參數錯誤! 找不到分格符(括號)\n正確格式: SetMainOptionsColor>{HTML顏色}";
    // The value of AutoOpen is taken in any form, so it has no pattern message.
    case Command::auto_open: break;
    }
    return {};
}

} // namespace

Parsed parse(std::string_view text) {
    Parsed out;
    out.books.text_ = text;
    out.logs = logs_heading;
    const char* const data = text.data();
    const size_t size = text.size();
    constexpr size_t none = std::string_view::npos;

    size_t index = 0;
    auto log_syntax_error = [&](std::string_view message) {
        out.logs += core::fill("第{}行: 錯誤訊息:{}\n", {std::to_string(index), message});
        // error_lines goes on counting after entry_ends is full, so the box can tell how many
        // errors it leaves out.
        if (++out.error_lines <= box_error_lines) out.entry_ends.push_back(out.logs.size());
    };

    // What the marks of the current line told so far. Marks are never white space, so those of a
    // line lie inside its trimmed text.
    size_t line_start = 0;
    size_t separators = 0;      // ">" on the line
    size_t separator = none;    // the first of them
    size_t last_brace = none;   // the last "}" after it
    size_t last_split = none;   // the last "}" after it that "~{" follows
    size_t split_before = none; // the one before that
    bool quoted = false;        // a quotation mark or apostrophe after it

    auto finish_line = [&](size_t begin, size_t end) {
        // Blank and comment lines count too, so the logged numbers match those of a text editor.
        ++index;
        // Must come before the trim test, which reads data[end - 1].
        if (begin == end) return;
        // Most lines begin and end with a printable ASCII character: nothing to trim.
        auto plain = [](char c) { return c > 0x20 && c < 0x7F; };
        if (!plain(data[begin]) || !plain(data[end - 1])) {
            std::string_view trimmed = core::trim_unicode_space(text.substr(begin, end - begin));
            if (trimmed.empty()) return;
            // The trimmed view still points into text, so the pointer difference is its offset,
            // comparable with the mark positions.
            begin = static_cast<size_t>(trimmed.data() - data);
            end = begin + trimmed.size();
        }
        if (data[begin] == '#') return;
        // Exactly one ">" is allowed, so "Add>{a>b}~{c}" is refused here. Comments have already
        // returned and may hold several.
        if (separators != 1) {
            log_syntax_error("找不到設定傳遞符(又稱括號)");
            return;
        }
        std::string_view word(data + begin, separator - begin);
        std::optional<Command> command = word == "Add" ? std::optional(Command::add) : find_command(word);
        if (!command) {
            log_syntax_error(core::fill("未知的指令{}", {word}));
            return;
        }
        const size_t value = separator + 1;
        if (*command == Command::auto_open) {
            std::string entry = "AutoOpen>";
            entry += text.substr(value, end - value);
            out.schedules.push_back(std::move(entry));
            return;
        }
        // "{" right after the ">", then up to the last "}" (for a book, split at the last "}~{" that
        // still has a "}" after it).
        const bool braced = value < end && data[value] == '{' && last_brace != none;
        if (*command == Command::add) {
            // A split needs a later "}" to close the book's value. In "Add>{a}~{b}~{c" the last
            // "}" is itself the last split, so the one before it is used, giving name "a" and
            // value "b".
            size_t split = last_split != none && last_split < last_brace ? last_split : split_before;
            if (!braced || split == none) {
                log_syntax_error(format_message(*command));
                return;
            }
            std::string_view name = text.substr(value + 1, split - value - 1);
            // The 3 steps over "}~{". In "Add>{a}~{b}" the split is at 6 and the last brace at 10,
            // so the value is the one character at 9.
            std::string_view book_value = text.substr(split + 3, last_brace - split - 3);
            // Cleaning builds new strings, so only lines with a quotation mark after the ">" pay
            // for it; other books are added as pieces of text.
            if (quoted) out.books.add_unquoted(clear_quotation_mark(name), clear_quotation_mark(book_value));
            else out.books.add(name, book_value);
            return;
        }
        if (!braced) {
            log_syntax_error(format_message(*command));
            return;
        }
        // Text after the last "}" is dropped, and a later line with the same command replaces the
        // earlier value.
        std::string look_value = clear_quotation_mark(text.substr(value + 1, last_brace - value - 1));
        switch (*command) {
        case Command::set_background: out.wallpaper_path = std::move(look_value); break;
        case Command::set_background_color: out.background_color = std::move(look_value); break;
        case Command::set_tool_bar_color: out.tool_bar_color = std::move(look_value); break;
        case Command::set_main_options_color: out.main_options_color = std::move(look_value); break;
        case Command::add:
        case Command::auto_open: break;
        }
    };
    auto next_line = [&](size_t start) {
        line_start = start;
        separators = 0;
        separator = last_brace = last_split = split_before = none;
        quoted = false;
    };

    for_each_mark(text, [&](size_t at) __attribute__((always_inline)) {
        if (at < line_start) return; // the LF of a CR LF
        switch (data[at]) {
        case '\n':
            finish_line(line_start, at);
            next_line(at + 1);
            return;
        case '\r':
            finish_line(line_start, at);
            // For CR LF the next line starts past the LF, whose own mark is then ignored by the
            // line_start test. Otherwise the LF would count as an extra empty line.
            next_line(at + 1 < size && data[at + 1] == '\n' ? at + 2 : at + 1);
            return;
        case '>':
            // Only the first position is kept, but the count goes on so that finish_line can
            // refuse a second ">".
            if (separators++ == 0) separator = at;
            return;
        case '}':
            // Braces before the ">" belong to the command word and must not pass for the end of a
            // value.
            if (separators == 0) return;
            last_brace = at;
            if (at + 2 < size && data[at + 1] == '~' && data[at + 2] == '{') {
                split_before = last_split;
                last_split = at;
            }
            return;
        default: // a quotation mark or an apostrophe
            if (separators != 0) quoted = true;
            return;
        }
    });
    // A last line without a line end has no mark to finish it. After a final line end line_start
    // equals size, so no empty line is added.
    if (line_start < size) finish_line(line_start, size);
    return out;
}

std::string warning_box_text(const Parsed& parsed) { return warning_box_text(parsed, box_error_lines); }

std::string warning_box_text(const Parsed& parsed, std::size_t listed) {
    // The limit by entry_ends.size() keeps the index below in range, whatever number the caller
    // asks for.
    listed = std::min({listed, box_error_lines, parsed.entry_ends.size()});
    if (listed == parsed.error_lines) return parsed.logs + std::string(logs_closing);
    // Listing 3 of 5 errors cuts the log at entry_ends[2] and reports 2 left out; listing none
    // keeps just the heading.
    std::string box = parsed.logs.substr(0, listed == 0 ? logs_heading.size() : parsed.entry_ends[listed - 1]);
    box += core::fill("…另有 {} 行錯誤未列出(完整清單已寫入日誌)\n", {std::to_string(parsed.error_lines - listed)});
    box += logs_closing;
    return box;
}

} // namespace config
