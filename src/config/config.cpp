#include "config/config.hpp"

#include <exception>
#include <vector>

#include "config/commands.hpp"
#include "config/file.hpp"
#include "config/header.hpp"
#include "config/lines.hpp"
#include "config/rewrites.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace config {
namespace {

constexpr std::string_view logs_heading = "##設定檔讀取器 > 錯誤訊息##\n\n";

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

// Log lines of the catalogue are written out in pieces of about this size during a parse.
constexpr size_t log_piece = 64 * 1024;

// The warning box lists the errors of this many lines at most: a box of a million lines would hold
// the window up for a long while and could not be read anyway. The rest goes to the log.
constexpr size_t box_error_lines = 100;

constexpr std::string_view logs_closing = "\n\n所有出現錯誤的設定直到修正之前都不會被套用!!!";

} // namespace

Config::Config(std::string cfg_path, catalogue::Catalogue& catalogue, shell::Themes& themes, ui::Dialogs& dialogs,
               AutoOpenList& auto_open_list)
    : cfg_path_(std::move(cfg_path)), catalogue_(catalogue), themes_(themes), dialogs_(dialogs),
      auto_open_list_(auto_open_list) {}

ParseEnd Config::config_parser(bool no_alert) {
    core::log::out("[CFGParser]已重置OpenBook書籍列表和排程表");
    catalogue_.restore_books_dict();
    auto_open_list_.install({});

    if (!file::exists(cfg_path_)) {
        try {
            file::write(cfg_path_, data_on_disk());
        } catch (const std::exception& e) {
            core::log::out(core::fill("[err]建立設定檔時發生錯誤。 {}", {e.what()}));
            if (!no_alert)
                dialogs_.error("錯誤", "建立設定檔時發生錯誤! 請嘗試關閉正在操作設定檔的程式，或是檢查設定檔在建立時是否設定唯讀(Read-Only)。(在能順利讀取設定檔之前，工具將使用預設設定)");
            return ParseEnd::not_creatable;
        }
    }

    // One read: the read test and the line pass work on the same bytes.
    std::string text;
    try {
        text = file::read(cfg_path_);
    } catch (const std::exception& e) {
        if (!no_alert) {
            dialogs_.error("錯誤", core::fill("讀取設定檔時發生錯誤!\n{}", {e.what()}));
            dialogs_.warning("警告", "在能順利讀取設定檔之前，工具將使用預設設定而非設定檔所修改的內容!\n"
                                     "(請刪除工具資料夾內的 config.ini，或在設定視窗中重置設定檔)");
        }
        return ParseEnd::read_failed;
    }

    config_parer_logs = logs_heading;
    size_t index = 0;
    size_t errors = 0;
    size_t box_end = 0; // where the entries the warning box lists end in config_parer_logs
    auto log_syntax_error = [&](std::string_view message) {
        config_parer_logs += core::fill("第{}行: 錯誤訊息:{}\n", {std::to_string(index), message});
        if (++errors == box_error_lines) box_end = config_parer_logs.size();
    };

    // The catalogue logs one line per book: hold them and write them out in large pieces.
    std::string held;
    held.reserve(log_piece + 4096);
    catalogue_.hold_log(&held);
    struct Release {
        catalogue::Catalogue& catalogue;
        std::string& held;
        void operator()() {
            catalogue.hold_log(nullptr);
            if (!held.empty()) core::log::write(core::log::Stream::out, held);
            held.clear();
        }
        ~Release() { (*this)(); }
    } release{catalogue_, held};

    AutoOpenList::List schedules;
    // Books go to the catalogue one Add line late: the index slot of a book is loaded while the line
    // before it is added, so the parse does not wait on memory for each book.
    struct PendingBook {
        std::string_view name, value;
        std::string name_scratch, value_scratch;
        bool set = false;
    };
    PendingBook pending[2];
    size_t next = 0;
    auto add_pending = [&](PendingBook& book) {
        if (!book.set) return;
        book.set = false;
        // A refusal of the catalogue (empty text, a name already there) is its own log line only.
        catalogue_.add_book_to_book_dict(book.name, book.value);
        if (held.size() >= log_piece) {
            core::log::write(core::log::Stream::out, held);
            held.clear();
        }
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
            schedules.push_back(std::move(entry));
            return;
        }
        if (*command == Command::add) {
            auto split = split_add_value(line.value);
            if (!split) {
                log_syntax_error(format_message(*command));
                return;
            }
            PendingBook& book = pending[next];
            book.name = split->name;
            book.value = split->book_value;
            if (has_quotation_mark(line.value)) {
                book.name = book.name_scratch = clear_quotation_mark(split->name);
                book.value = book.value_scratch = clear_quotation_mark(split->book_value);
            }
            book.set = true;
            catalogue_.books_dict.prefetch(book.name);
            next = 1 - next;
            add_pending(pending[next]);
            return;
        }
        auto braced = split_braced_value(line.value);
        if (!braced) {
            log_syntax_error(format_message(*command));
            return;
        }
        std::string value = clear_quotation_mark(*braced);
        switch (*command) {
        case Command::set_background: themes_.fmr_wallpaper_path = std::move(value); break;
        case Command::set_background_color: themes_.main_label_background_color = std::move(value); break;
        case Command::set_tool_bar_color: themes_.tool_bar_color = std::move(value); break;
        case Command::set_main_options_color: themes_.main_options_background_color = std::move(value); break;
        case Command::add:
        case Command::auto_open: break;
        }
    });
    add_pending(pending[1 - next]);
    release();
    auto_open_list_.install(std::move(schedules));

    if (!no_alert && errors > 0) {
        if (errors <= box_error_lines) {
            config_parer_logs += logs_closing;
            dialogs_.warning("警告", config_parer_logs);
            return ParseEnd::completed;
        }
        // Nothing is lost: the whole list goes to the log before the box shows its beginning.
        std::string omitted = std::to_string(errors - box_error_lines);
        core::log::out(core::fill("[warn]設定檔共有 {} 行錯誤，警告視窗只列出前 {} 行，全部錯誤如下:",
                                  {std::to_string(errors), std::to_string(box_error_lines)}));
        core::log::write(core::log::Stream::out, std::string_view(config_parer_logs).substr(logs_heading.size()));
        std::string box = config_parer_logs.substr(0, box_end);
        box += core::fill("…另有 {} 行錯誤未列出(完整清單已寫入日誌)\n", {omitted});
        box += logs_closing;
        config_parer_logs += logs_closing;
        dialogs_.warning("警告", box);
    }
    return ParseEnd::completed;
}

void Config::write_new_line_to_config(std::string_view new_data) {
    std::string text = file::read(cfg_path_);
    file::write(cfg_path_, append_line(text, new_data));
}

bool Config::delete_match_line_in_config(std::string_view startswith_string, bool delete_only_once,
                                         bool compare_from_end_to_start) {
    try {
        std::string text = file::read(cfg_path_);
        std::vector<std::string> deleted;
        std::string rewritten =
            delete_matching_lines(text, startswith_string, delete_only_once, compare_from_end_to_start, deleted);
        for (const std::string& line : deleted) core::log::out("[info]已從設定檔案刪除: " + line);
        file::write(cfg_path_, rewritten);
        return true;
    } catch (const std::exception& e) {
        core::log::out(core::fill("[info]修改設定檔失敗。 {}", {e.what()}));
        return false;
    }
}

bool Config::config_updater() {
    try {
        std::string text = file::read(cfg_path_);
        file::write(cfg_path_, update_under_header(text));
        return true;
    } catch (const std::exception& e) {
        core::log::out(core::fill("[info]更新設定檔失敗。 {}", {e.what()}));
        return false;
    }
}

void Config::create_config() {
    if (file::exists(cfg_path_)) return;
    file::write(cfg_path_, data_on_disk());
}

void Config::clean_config(const std::function<void()>& focus) {
    try {
        file::remove(cfg_path_);
        create_config();
        dialogs_.info("資訊", "清理設定檔成功!");
    } catch (const std::exception& e) {
        dialogs_.error("錯誤", core::fill("清理設定檔失敗! {}", {e.what()}));
    }
    if (focus) focus();
}

void Config::refresh_config(const std::function<void()>& focus, bool alert) {
    ParseEnd end = config_parser(!alert);
    if (!alert) return;
    // Only a file that was read and parsed is confirmed; the parser has shown why otherwise.
    if (end == ParseEnd::completed) dialogs_.info("資訊", "配置檔案刷新成功!");
    if (focus) focus();
}

} // namespace config
