#pragma once
// The input side of the schedule window: what the user typed into the weekly (A) or one-time (B) box
// becomes the time part of an entry line, and with the selected book the whole line. Pure: each
// result carries the steps the window takes on the way (boxes, focus calls, emptying the boxes, the
// log line) in the order they happen, and the window carries them out.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace background {

struct Step {
    enum class Kind {
        focus,         // the schedule window takes the keyboard focus back
        error_box,     // an error box titled "錯誤" with `text`
        clear_entries, // both format boxes emptied
        log,           // the log line `text`
    };
    Kind kind;
    std::string text;
    bool operator==(const Step&) const = default;
};

// An integer as typed: optional white space, an optional sign, decimal digits, optional white space.
struct TypedInteger {
    enum class Kind { ok, invalid, too_large } kind = Kind::invalid;
    long long value = 0;
    // For `invalid`: what did not read, naming the part.
    std::string description;
};
TypedInteger read_typed_integer(std::string_view part);

// Splits at every ASCII ":".
std::vector<std::string_view> split_colons(std::string_view text);

struct Conversion {
    bool ok = false;
    std::string time_part;    // "FORMAT-A=..." or "FORMAT-B=..."
    std::string confirmation; // the text of the success box
    std::vector<Step> steps;
};

// "week:hour:min" -> "FORMAT-A=Week:{}Hour:{}Min:{}" and "每個星期{}的 {}點 {}分". Values outside
// week 1-7, hour 0-23, minute 0-59 (or too large to hold) are refused like a malformed text.
Conversion convert_week_format(std::string_view text);
// "year:month:day:hour:min" -> "FORMAT-B=YYYY-MM-DD HH:MM" and "{}年 {}月:{}日:{}點:{}分".
Conversion convert_normal_date_format(std::string_view text);

struct LineResult {
    std::optional<std::string> time_string_data; // the whole entry line
    std::optional<std::string> time_data_info;   // the confirmation text
    std::optional<std::string> now_selected_book;
    std::vector<Step> steps;
};
// The entry line for the selected book (none when no row is selected) and the two boxes' texts.
LineResult get_time_string_data(const std::optional<std::string>& book, std::string_view week_text,
                                std::string_view date_text);

// "AutoOpen>[" book "]~[" time part "]".
std::string entry_line(std::string_view book, std::string_view time_part);

} // namespace background
