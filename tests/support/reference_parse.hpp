/*
 * Brings config text to a ParseResult by two routes that a test can compare with == and print with
 * <<. result_of copies what config::parse produced, while reference_parse builds the same fields
 * from the text itself, including the log wording and the offsets into it. A change to a rule, a
 * message or the order of checks in the parser therefore has to be made here too.
 */
#pragma once
// A second reading of config.ini for tests to hold config::parse against: the line rules in their
// plainest form, one line at a time through the helpers the writers use (split at every line end,
// trim, one ">", the command word, the greedy splits), with none of the parse's single walk over the
// marks. Both must read every text the same.
#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/commands.hpp"
#include "config/lines.hpp"
#include "config/parse.hpp"
#include "core/text.hpp"

namespace testing_support {

// What a parse gives, as plain values.
struct ParseResult {
    // In line order, with repeated names kept.
    std::vector<std::pair<std::string, std::string>> books; // name, value text
    std::optional<std::string> wallpaper_path, background_color, tool_bar_color, main_options_color;
    std::vector<std::string> schedules;
    std::string logs;
    // Counts every faulty line, also those past the limit on entry_ends.
    std::size_t error_lines = 0;
    // Byte offsets into logs, each just past the newline of an error entry, for the first
    // config::box_error_lines errors.
    std::vector<std::size_t> entry_ends;
    bool operator==(const ParseResult&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const ParseResult& r) {
    out << r.books.size() << " books:";
    for (const auto& [name, value] : r.books) out << " [" << name << "|" << value << "]";
    auto look = [&](const char* what, const std::optional<std::string>& v) {
        // Brackets tell a value set to empty, "[]", from one never set, "none".
        out << " " << what << "=" << (v ? "[" + *v + "]" : std::string("none"));
    };
    look("wallpaper", r.wallpaper_path);
    look("background", r.background_color);
    look("tool bar", r.tool_bar_color);
    look("options", r.main_options_color);
    out << " schedules:";
    for (const auto& s : r.schedules) out << " [" << s << "]";
    // entry_ends is compared by == but not printed, so two results that differ only there look
    // alike in a failure message.
    return out << " errors=" << r.error_lines << " logs=[" << r.logs << "]";
}

inline ParseResult result_of(const config::Parsed& parsed) {
    ParseResult r;
    // Names and values are copied into strings of their own, so the result doesn't depend on the
    // life of `parsed`.
    for (std::size_t i = 0; i < parsed.books.size(); ++i)
        r.books.emplace_back(std::string(parsed.books[i].name), std::string(parsed.books[i].value));
    r.wallpaper_path = parsed.wallpaper_path;
    r.background_color = parsed.background_color;
    r.tool_bar_color = parsed.tool_bar_color;
    r.main_options_color = parsed.main_options_color;
    r.schedules = parsed.schedules;
    r.logs = parsed.logs;
    r.error_lines = parsed.error_lines;
    r.entry_ends = parsed.entry_ends;
    return r;
}

inline ParseResult reference_parse(std::string_view text) {
    ParseResult out;
    out.logs = config::logs_heading;
    std::size_t index = 0;
    auto error = [&](std::string_view message) {
        out.logs += core::fill("第{}行: 錯誤訊息:{}\n", {std::to_string(index), message});
        // The count goes up for each error, the offset is kept only up to the limit: if the limit
        // were 2, a third error would still be logged and make error_lines 3, but entry_ends would
        // stay at two.
        if (++out.error_lines <= config::box_error_lines) out.entry_ends.push_back(out.logs.size());
    };
    auto format_message = [](config::Command command) -> std::string {
        std::string word(config::command_word(command));
        // Only commands whose value failed to split get here; the last pattern serves the three
        // colour commands.
        std::string pattern = command == config::Command::add ? "{書籍名稱}~{可執行檔路徑}"
                              : command == config::Command::set_background ? "{背景路徑}"
                                                                           : "{HTML顏色}";
        return "參數錯誤! 找不到分格符(括號)\n正確格式: " + word + ">" + pattern;
    };
    // A return inside this lambda ends the current line only; the lines after it are still read.
    config::for_each_line(text, [&](std::string_view raw) {
        // Raised before any check, so blank and comment lines count too and the first line is
        // number 1 in the messages.
        ++index;
        config::Line line = config::read_line(config::trim_line(raw));
        if (line.kind == config::LineKind::empty || line.kind == config::LineKind::comment) return;
        if (line.kind == config::LineKind::no_single_separator) {
            error("找不到設定傳遞符(又稱括號)");
            return;
        }
        auto command = config::find_command(line.word);
        if (!command) {
            error(core::fill("未知的指令{}", {line.word}));
            return;
        }
        // Taken before any splitting: the value goes into the schedule as read, with its quotation
        // marks, and can't give a format error.
        if (*command == config::Command::auto_open) {
            out.schedules.push_back("AutoOpen>" + std::string(line.value));
            return;
        }
        if (*command == config::Command::add) {
            auto split = config::split_add_value(line.value);
            if (!split) {
                error(format_message(*command));
                return;
            }
            // Quotation marks are cleared from each part after the split, so split_add_value sees
            // the value with them still in place.
            out.books.emplace_back(config::clear_quotation_mark(split->name),
                                   config::clear_quotation_mark(split->book_value));
            return;
        }
        auto braced = config::split_braced_value(line.value);
        if (!braced) {
            error(format_message(*command));
            return;
        }
        std::string value = config::clear_quotation_mark(*braced);
        // Each case assigns, so of several lines with the same command the last valid one stands,
        // unlike books and schedules, which pile up. A faulty later line returns above and leaves
        // the earlier value. add and auto_open have already returned, so default has nothing to do
        // for them.
        switch (*command) {
        case config::Command::set_background: out.wallpaper_path = value; break;
        case config::Command::set_background_color: out.background_color = value; break;
        case config::Command::set_tool_bar_color: out.tool_bar_color = value; break;
        case config::Command::set_main_options_color: out.main_options_color = value; break;
        default: break;
        }
    });
    return out;
}

} // namespace testing_support
