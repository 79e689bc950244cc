#include "background/rewrite.hpp"

#include "config/lines.hpp"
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

} // namespace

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
