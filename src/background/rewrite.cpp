#include "background/rewrite.hpp"

#include <exception>
#include <functional>

#include "config/file.hpp"
#include "config/lines.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace background {
namespace {

bool same_entry(const EntryParts& a, const EntryParts& b) {
    return a.book_name == b.book_name && a.format == b.format && a.time_text == b.time_text;
}

template <class Replacement>
std::optional<std::string> replace_first(std::string_view text, const EntryParts& selected, Replacement&& replacement) {
    std::string out;
    out.reserve(text.size() + text.size() / 16 + 64);
    bool replaced = false;
    config::for_each_line(text, [&](std::string_view raw) {
        std::string_view line = config::trim_line(raw);
        if (!replaced && core::starts_with(line, "AutoOpen>")) {
            auto parts = match_entry(line);
            if (parts && same_entry(*parts, selected)) {
                out += replacement(*parts);
                out += config::line_end;
                replaced = true;
                return;
            }
        }
        out += line;
        out += config::line_end;
    });
    if (!replaced) return std::nullopt;
    return out;
}

using Change = std::function<std::optional<std::string>(std::string_view text, const EntryParts& entry)>;

bool rewrite_file(const std::string& cfg_path, std::string_view schedule_data, const Change& change) {
    // The selected line is copied: the views of its parts must outlive anything the caller changes.
    std::string selected_line(schedule_data);
    auto selected = selected_entry(selected_line);
    if (!selected) return false;
    try {
        std::string text = config::file::read(cfg_path);
        std::optional<std::string> rewritten = change(text, *selected);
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
    return rewrite_file(cfg_path, schedule_data, [&](std::string_view text, const EntryParts& entry) {
        return replace_schedule_time(text, entry, new_schedule_data);
    });
}

bool update_schedule_book_in_file(const std::string& cfg_path, std::string_view old_schedule_data,
                                  std::string_view new_book_name) {
    return rewrite_file(cfg_path, old_schedule_data, [&](std::string_view text, const EntryParts& entry) {
        return replace_schedule_book(text, entry, new_book_name);
    });
}

std::optional<EntryParts> selected_entry(std::string_view schedule_data) {
    return match_entry(config::trim_line(schedule_data));
}

std::optional<std::string> replace_schedule_time(std::string_view text, const EntryParts& selected,
                                                 std::string_view new_line) {
    return replace_first(text, selected, [&](const EntryParts&) { return std::string(new_line); });
}

std::optional<std::string> replace_schedule_book(std::string_view text, const EntryParts& selected,
                                                 std::string_view new_book) {
    return replace_first(text, selected, [&](const EntryParts& line) {
        std::string out = "AutoOpen>[";
        out += new_book;
        out += "]~[FORMAT-";
        out += line.format;
        out += '=';
        out += line.time_text;
        out += ']';
        return out;
    });
}

} // namespace background
