#include "shell/config_reader.hpp"

#include <algorithm>
#include <exception>

#include "config/file.hpp"
#include "config/parse.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace shell {

ConfigReader::ConfigReader(config::Store& store, catalogue::Catalogue& catalogue, ui::Themes& themes,
                           config::AutoOpenList& auto_open_list, ui::Dialogs& dialogs,
                           std::function<bool(const std::string&)> box_fits)
    : store_(store),
      catalogue_(catalogue),
      themes_(themes),
      auto_open_list_(auto_open_list),
      dialogs_(dialogs),
      box_fits_(std::move(box_fits)) {}

ParseEnd ConfigReader::config_parser(bool no_alert) {
    core::log::out("[CFGParser]已重置OpenBook書籍列表和排程表");
    // The catalogue is emptied here when the file cannot be used; a file that is read replaces its
    // books in one step (install), which keeps those the file gives again unchanged.

    if (!config::file::exists(store_.path())) {
        try {
            store_.create_config();
        } catch (const std::exception& e) {
            catalogue_.restore_books_dict();
            auto_open_list_.install({});
            core::log::out(core::fill("[err]建立設定檔時發生錯誤。 {}", {e.what()}));
            if (!no_alert)
                dialogs_.error("錯誤", "建立設定檔時發生錯誤! 請嘗試關閉正在操作設定檔的程式，或是檢查設定檔在建立時是否設定唯讀(Read-Only)。(在能順利讀取設定檔之前，工具將使用預設設定)");
            return ParseEnd::not_creatable;
        }
    }

    // One read: the read test and the line pass work on the same bytes.
    std::string text;
    try {
        text = config::file::read(store_.path());
    } catch (const std::exception& e) {
        catalogue_.restore_books_dict();
        auto_open_list_.install({});
        if (!no_alert) {
            dialogs_.error("錯誤", core::fill("讀取設定檔時發生錯誤!\n{}", {e.what()}));
            dialogs_.warning("警告", "在能順利讀取設定檔之前，工具將使用預設設定而非設定檔所修改的內容!\n"
                                     "(請刪除工具資料夾內的 config.ini，或在設定視窗中重置設定檔)");
        }
        return ParseEnd::read_failed;
    }

    config::Parsed parsed;
    try {
        parsed = config::parse(text);
        // A line per book: written out in a few large pieces.
        core::log::Batch batch;
        catalogue_.install(parsed.books);
    } catch (...) {
        // Out of memory, or a book too large for the catalogue: no half of the old catalogue stays.
        catalogue_.restore_books_dict();
        throw;
    }
    if (parsed.wallpaper_path) themes_.fmr_wallpaper_path = std::move(*parsed.wallpaper_path);
    if (parsed.background_color) themes_.main_label_background_color = std::move(*parsed.background_color);
    if (parsed.tool_bar_color) themes_.tool_bar_color = std::move(*parsed.tool_bar_color);
    if (parsed.main_options_color) themes_.main_options_background_color = std::move(*parsed.main_options_color);
    auto_open_list_.install(std::move(parsed.schedules));
    config_parer_logs_ = parsed.logs;

    if (!no_alert && parsed.error_lines > 0) {
        config_parer_logs_ += config::logs_closing;
        // As many entries as the box can show on the screen, up to its bound; then the count of the rest.
        size_t listed = std::min(parsed.error_lines, config::box_error_lines);
        if (box_fits_ && !box_fits_(config::warning_box_text(parsed, listed))) {
            size_t fits = 0, fails = listed;
            while (fails - fits > 1) {
                size_t mid = fits + (fails - fits) / 2;
                (box_fits_(config::warning_box_text(parsed, mid)) ? fits : fails) = mid;
            }
            listed = fits;
        }
        if (parsed.error_lines > listed) {
            // Nothing is lost: the whole list goes to the log before the box shows its beginning.
            core::log::out(core::fill("[warn]設定檔共有 {} 行錯誤，警告視窗只列出前 {} 行，全部錯誤如下:",
                                      {std::to_string(parsed.error_lines), std::to_string(listed)}));
            core::log::write(core::log::Stream::out, std::string_view(parsed.logs).substr(config::logs_heading.size()));
        }
        dialogs_.warning("警告", config::warning_box_text(parsed, listed));
    }
    return ParseEnd::completed;
}

void ConfigReader::refresh_config(const std::function<void()>& focus, bool alert) {
    ParseEnd end = config_parser(!alert);
    if (!alert) return;
    // Only a file that was read and parsed is confirmed; the parser has shown why otherwise.
    if (end == ParseEnd::completed) dialogs_.info("資訊", "配置檔案刷新成功!");
    if (focus) focus();
}

void ConfigReader::clean_config(const std::function<void()>& focus) {
    try {
        store_.recreate_config();
        dialogs_.info("資訊", "清理設定檔成功!");
    } catch (const std::exception& e) {
        dialogs_.error("錯誤", core::fill("清理設定檔失敗! {}", {e.what()}));
    }
    if (focus) focus();
}

} // namespace shell
