#pragma once
// A schedule entry: the "AutoOpen>" line of config.ini that asks for a book to be opened every week at
// a weekday, hour and minute (format A) or once at a date and time (format B). One reader serves the
// schedule window, the rewriters and the scheduler. The matcher is written by hand (a regular
// expression engine would recurse once per character and overflow the stack on a long line).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace background {

// The three pieces of a line that matches "AutoOpen>[name]~[FORMAT-x=time]": views into the line.
struct EntryParts {
    std::string_view book_name;
    char format = 'A'; // 'A' or 'B'
    std::string_view time_text;
};

// Matches the trimmed line from its first character: the name is the shortest text after
// "AutoOpen>[" that is followed by "]~[FORMAT-", A or B and "=" with a "]" still after it; the time
// text runs to the last "]" of the line; what follows that "]" is ignored. Case-sensitive.
std::optional<EntryParts> match_entry(std::string_view trimmed_line);

// The value of the decimal digit (of any script: ASCII, full-width, ...) that starts at s[i] and its
// length in bytes; nothing when no decimal digit starts there.
struct Digit {
    int value = 0;
    size_t length = 0;
};
std::optional<Digit> digit_at(std::string_view s, size_t i);

// The number a run of decimal digits stands for; nothing when it is not all digits, empty, or larger
// than `limit`.
std::optional<long long> digits_value(std::string_view digits, long long limit = 1'000'000'000);

// The digit texts of a weekly time text: for each of "Week", "Hour" and "Min", the digits after the
// last "<key>:" that digits follow; "0" for a key not found.
struct WeeklyTexts {
    std::string week = "0";
    std::string hour = "0";
    std::string minute = "0";
};
WeeklyTexts read_weekly(std::string_view time_text);

// A local date and time to the minute.
struct CivilMinute {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0;
    bool operator==(const CivilMinute&) const = default;
};

// True when the day exists in that month of that year (years 1 to 9999).
bool real_date(int year, int month, int day);

// Reads a one-time time text "YYYY-M-D H:M": four digits of year (1 to 9999), month 1-12 and day in
// one or two digits, white space, hour 0-23 and minute 0-59 in one or two digits, nothing after; the
// day must exist.
std::optional<CivilMinute> read_one_time(std::string_view time_text);

// The reading of a line for the schedule window's list: the book, the list text and the time display.
// A line that does not read gives false and three empty values.
struct ReaderResult {
    bool status_code = false;
    std::optional<std::string> book_name;
    std::optional<std::string> list_text;
    std::optional<std::string> time_display;
};
ReaderResult schedule_data_parser(std::string_view schedule_data);

// What the scheduler watches for one line.
struct Task {
    std::string book_name;
    char type = 'A';
    int week = 0, hour = 0, minute = 0; // type A
    CivilMinute at;                     // type B
};

// The task of a line, or why the scheduler cannot use it: no match, a date that does not read, weekly
// values out of range (week 1-7, hour 0-23, minute 0-59) or too large to hold.
struct TaskRead {
    std::optional<Task> task;
    std::string why;
};
TaskRead read_task(std::string_view line);

} // namespace background
