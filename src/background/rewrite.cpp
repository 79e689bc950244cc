/*
 * Rewrites one schedule entry in config.ini, either swapping its whole line or only the book it
 * names. The two file-level functions hand their change as a callback to one shared routine, which
 * checks the selected entry, reads the whole file, applies the change to the text and writes the
 * result back. The text-level functions do no file access: they take the config text and return
 * the new text, or nothing when there is no line to replace.
 */
#include "background/rewrite.hpp"

#include <exception>
#include <functional>

#include "config/file.hpp"
#include "config/lines.hpp"
#include "config/rewrites.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace background {
namespace {

using Change = std::function<std::optional<std::string>(std::string_view text, std::string_view entry)>;

// Nothing is written unless the change yields a text, so a failed lookup leaves the file as it
// was. Exceptions from reading, changing or writing end here as a logged false.
bool rewrite_file(const std::string& cfg_path, std::string_view schedule_data, const Change& change) {
    // The selected line is copied: it must outlive anything the caller changes.
    std::string selected_line(config::trim_line(schedule_data));
    if (!selected_entry(selected_line)) return false;
    try {
        std::string text = config::file::read(cfg_path);
        std::optional<std::string> rewritten = change(text, selected_line);
        if (!rewritten) {
            core::log::out(core::fill("[info]修改設定檔失敗。 {}", {"沒有一行是選取的排程 " + selected_line}));
            return false;
        }
        config::file::write(cfg_path, *rewritten);
        return true;
    } catch (const std::exception& e) {
        core::log::out(core::fill("[info]修改設定檔失敗。 {}", {e.what()}));
        return false;
    }
}

} // namespace

bool update_schedule_date_in_file(const std::string& cfg_path, std::string_view schedule_data,
                                  std::string_view new_schedule_data) {
    return rewrite_file(cfg_path, schedule_data, [&](std::string_view text, std::string_view entry) {
        return replace_schedule_time(text, entry, new_schedule_data);
    });
}

bool update_schedule_book_in_file(const std::string& cfg_path, std::string_view old_schedule_data,
                                  std::string_view new_book_name) {
    return rewrite_file(cfg_path, old_schedule_data, [&](std::string_view text, std::string_view entry) {
        return replace_schedule_book(text, entry, new_book_name);
    });
}

std::optional<EntryParts> selected_entry(std::string_view schedule_data) {
    // match_entry starts at the first character, so a leading blank left in place would make a
    // good line fail.
    return match_entry(config::trim_line(schedule_data));
}

std::optional<std::string> replace_schedule_time(std::string_view text, std::string_view selected,
                                                 std::string_view new_line) {
    if (!selected_entry(selected)) return std::nullopt;
    return config::replace_line(text, selected, new_line);
}

std::optional<std::string> replace_schedule_book(std::string_view text, std::string_view selected,
                                                 std::string_view new_book) {
    auto parts = selected_entry(selected);
    if (!parts) return std::nullopt;
    // With new book T, "AutoOpen>[S]~[FORMAT-B=2024-4-27 14:5]" becomes
    // "AutoOpen>[T]~[FORMAT-B=2024-4-27 14:5]": letter and time text are carried over unchanged.
    std::string line = "AutoOpen>[";
    line += new_book;
    line += "]~[FORMAT-";
    line += parts->format;
    line += '=';
    line += parts->time_text;
    line += ']';
    return config::replace_line(text, selected, line);
}

} // namespace background
