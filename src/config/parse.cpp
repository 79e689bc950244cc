#include "config/parse.hpp"

#include <algorithm>

#include "config/commands.hpp"
#include "config/lines.hpp"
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
    case Command::auto_open: break;
    }
    return {};
}

} // namespace

Parsed parse(std::string_view text) {
    Parsed out;
    out.books.text_ = text;
    out.logs = logs_heading;
    size_t index = 0;
    auto log_syntax_error = [&](std::string_view message) {
        out.logs += core::fill("第{}行: 錯誤訊息:{}\n", {std::to_string(index), message});
        if (++out.error_lines <= box_error_lines) out.entry_ends.push_back(out.logs.size());
    };

    for_each_line(text, [&](std::string_view raw) {
        ++index;
        Line line = read_line(trim_line(raw));
        switch (line.kind) {
        case LineKind::empty:
        case LineKind::comment: return;
        case LineKind::no_single_separator: log_syntax_error("找不到設定傳遞符(又稱括號)"); return;
        case LineKind::command: break;
        }
        auto command = find_command(line.word);
        if (!command) {
            log_syntax_error(core::fill("未知的指令{}", {line.word}));
            return;
        }
        if (*command == Command::auto_open) {
            std::string entry = "AutoOpen>";
            entry += line.value;
            out.schedules.push_back(std::move(entry));
            return;
        }
        if (*command == Command::add) {
            auto split = split_add_value(line.value);
            if (!split) {
                log_syntax_error(format_message(*command));
                return;
            }
            if (has_quotation_mark(line.value))
                out.books.add_unquoted(clear_quotation_mark(split->name), clear_quotation_mark(split->book_value));
            else
                out.books.add(split->name, split->book_value);
            return;
        }
        auto braced = split_braced_value(line.value);
        if (!braced) {
            log_syntax_error(format_message(*command));
            return;
        }
        std::string value = clear_quotation_mark(*braced);
        switch (*command) {
        case Command::set_background: out.wallpaper_path = std::move(value); break;
        case Command::set_background_color: out.background_color = std::move(value); break;
        case Command::set_tool_bar_color: out.tool_bar_color = std::move(value); break;
        case Command::set_main_options_color: out.main_options_color = std::move(value); break;
        case Command::add:
        case Command::auto_open: break;
        }
    });
    return out;
}

std::string warning_box_text(const Parsed& parsed) { return warning_box_text(parsed, box_error_lines); }

std::string warning_box_text(const Parsed& parsed, std::size_t listed) {
    listed = std::min({listed, box_error_lines, parsed.entry_ends.size()});
    if (listed == parsed.error_lines) return parsed.logs + std::string(logs_closing);
    std::string box = parsed.logs.substr(0, listed == 0 ? logs_heading.size() : parsed.entry_ends[listed - 1]);
    box += core::fill("…另有 {} 行錯誤未列出(完整清單已寫入日誌)\n", {std::to_string(parsed.error_lines - listed)});
    box += logs_closing;
    return box;
}

} // namespace config
