/*
 * Reads an entry line such as "AutoOpen>[Book]~[FORMAT-A=Week:1Hour:8Min:5]" back into its values.
 * match_entry cuts the trimmed line into book name, format letter and time text; read_weekly or
 * read_one_time then takes the time text apart, with digit_at supplying digits of many scripts.
 * Two functions build on this: schedule_data_parser makes the text to show and read_task makes the
 * Task. They differ for the weekly format, where the first shows whatever digits it finds and the
 * second refuses missing or out-of-range values.
 */
#include "background/entry.hpp"

#include <algorithm>
#include <iterator>

#include "config/lines.hpp"
#include "core/text.hpp"

namespace background {
namespace {

constexpr std::string_view head = "AutoOpen>[";
constexpr std::string_view middle = "]~[FORMAT-";

// The zero of every run of ten decimal digits (Unicode category Nd); each run holds 0 to 9 in order.
constexpr char32_t digit_zeros[] = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,   0xC66,
    0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,  0x1810,  0x1946,
    0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,  0xA8D0,  0xA900,  0xA9D0,
    0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066, 0x110F0, 0x11136, 0x111D0, 0x112F0,
    0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0, 0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60,
    0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2, 0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

// The end of the run of digits that starts at s[i] (i itself when none starts there).
size_t digits_end(std::string_view s, size_t i) {
    while (i < s.size()) {
        auto d = digit_at(s, i);
        if (!d) break;
        i += d->length;
    }
    return i;
}

// One or two digits at s[i] with a value in [low, high]; moves i past them.
std::optional<int> small_number(std::string_view s, size_t& i, int low, int high) {
    int value = 0;
    size_t count = 0;
    size_t at = i;
    // Stops after two digits and leaves a third for the caller's next check: in "123-" the month
    // reads as 12 and take then fails on "3". i moves only on success.
    while (count < 2) {
        auto d = digit_at(s, at);
        if (!d) break;
        value = value * 10 + d->value;
        at += d->length;
        ++count;
    }
    if (count == 0 || value < low || value > high) return std::nullopt;
    i = at;
    return value;
}

bool take(std::string_view s, size_t& i, char c) {
    if (i >= s.size() || s[i] != c) return false;
    ++i;
    return true;
}

std::string plain(long long v) { return std::to_string(v); }

} // namespace

std::optional<Digit> digit_at(std::string_view s, size_t i) {
    if (i >= s.size()) return std::nullopt;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        if (c >= '0' && c <= '9') return Digit{c - '0', 1};
        return std::nullopt;
    }
    char32_t cp = 0;
    size_t length = core::decode_code_point(s, i, cp);
    if (length == 0) return std::nullopt;
    // The table must stay in ascending order for this search. It finds the first zero above cp,
    // and the step back gives the last zero not above it: U+0663 lands on 0x660 and yields 3,
    // while U+066A is 10 away and is no digit.
    const char32_t* zero = std::upper_bound(std::begin(digit_zeros), std::end(digit_zeros), cp);
    if (zero == std::begin(digit_zeros)) return std::nullopt;
    --zero;
    if (cp - *zero > 9) return std::nullopt;
    return Digit{static_cast<int>(cp - *zero), length};
}

std::optional<long long> digits_value(std::string_view digits, long long limit) {
    if (digits.empty()) return std::nullopt;
    long long value = 0;
    size_t i = 0;
    while (i < digits.size()) {
        auto d = digit_at(digits, i);
        if (!d) return std::nullopt;
        // Refuses before value could pass limit: with limit 100, 10 followed by 0 gives 100, but
        // 10 followed by 1 fails because 99 / 10 is 9.
        if (value > (limit - d->value) / 10) return std::nullopt;
        value = value * 10 + d->value;
        i += d->length;
    }
    return value;
}

std::optional<EntryParts> match_entry(std::string_view line) {
    if (!core::starts_with(line, head)) return std::nullopt;
    // The last "]" closes the time text, so whatever follows it is ignored.
    size_t last = line.rfind(']');
    if (last == std::string_view::npos) return std::nullopt;
    size_t from = head.size();
    while (true) {
        size_t p = line.find(middle, from);
        // The "]" that ends the time text must come after the "=".
        if (p == std::string_view::npos || p + middle.size() + 2 > last) return std::nullopt;
        // The bound just checked keeps both reads inside the line. The time text is empty when "="
        // stands right before the last "]".
        char letter = line[p + middle.size()];
        if ((letter == 'A' || letter == 'B') && line[p + middle.size() + 1] == '=') {
            size_t time_start = p + middle.size() + 2;
            return EntryParts{line.substr(head.size(), p - head.size()), letter,
                              line.substr(time_start, last - time_start)};
        }
        // Another letter makes this part of the book name:
        // "AutoOpen>[x]~[FORMAT-C]~[FORMAT-A=...]" has the book "x]~[FORMAT-C".
        from = p + 1;
    }
}

// Finds the keys anywhere in the text and in any order, skipping what lies between. A repeated key
// overwrites the earlier value, so "Week:1Week:2" gives "2", and a key that is absent or never
// followed by digits leaves its text empty.
WeeklyTexts read_weekly(std::string_view time_text) {
    WeeklyTexts out;
    struct Key {
        std::string_view name;
        std::string* value;
    };
    const Key keys[] = {{"Week:", &out.week}, {"Hour:", &out.hour}, {"Min:", &out.minute}};
    size_t i = 0;
    while (i < time_text.size()) {
        bool found = false;
        for (const Key& key : keys) {
            if (time_text.substr(i, key.name.size()) != key.name) continue;
            size_t start = i + key.name.size();
            size_t end = digits_end(time_text, start);
            if (end == start) continue;
            *key.value = std::string(time_text.substr(start, end - start));
            i = end;
            found = true;
            break;
        }
        if (!found) ++i;
    }
    return out;
}

bool real_date(int year, int month, int day) {
    // The month has to be tested first because it indexes days below.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    int in_month = days[month - 1] + (month == 2 && leap ? 1 : 0);
    return day <= in_month;
}

std::optional<CivilMinute> read_one_time(std::string_view s) {
    size_t i = 0;
    CivilMinute t;
    // Exactly four digits of year.
    for (int k = 0; k < 4; ++k) {
        auto d = digit_at(s, i);
        if (!d) return std::nullopt;
        t.year = t.year * 10 + d->value;
        i += d->length;
    }
    if (!take(s, i, '-')) return std::nullopt;
    auto month = small_number(s, i, 1, 12);
    if (!month || !take(s, i, '-')) return std::nullopt;
    auto day = small_number(s, i, 1, 31);
    if (!day) return std::nullopt;
    // One or more white-space characters.
    size_t spaces = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        size_t length = core::decode_code_point(s, i, cp);
        if (length == 0 || !core::is_white_space(cp)) break;
        i += length;
        ++spaces;
    }
    if (spaces == 0) return std::nullopt;
    auto hour = small_number(s, i, 0, 23);
    if (!hour || !take(s, i, ':')) return std::nullopt;
    auto minute = small_number(s, i, 0, 59);
    // Trailing text of any kind, a third minute digit included, fails the whole read.
    if (!minute || i != s.size()) return std::nullopt;
    t.month = *month;
    t.day = *day;
    t.hour = *hour;
    t.minute = *minute;
    // Days up to 31 got through above whatever the month; 2023-02-29 is stopped here.
    if (!real_date(t.year, t.month, t.day)) return std::nullopt;
    return t;
}

ReaderResult schedule_data_parser(std::string_view schedule_data) {
    auto parts = match_entry(config::trim_line(schedule_data));
    if (!parts) return {};
    std::string book(parts->book_name);
    std::string time_display;
    if (parts->format == 'A') {
        // No range check here: the digits are shown as written, so "Week:9Hour:08" reads as
        // weekday 9, hour 08 and an empty minute.
        WeeklyTexts w = read_weekly(parts->time_text);
        time_display = "每個星期" + w.week + ":" + w.hour + "點:" + w.minute + "分";
    } else {
        auto t = read_one_time(parts->time_text);
        if (!t) return {};
        time_display = plain(t->year) + "年:" + plain(t->month) + "月:" + plain(t->day) + "日:" + plain(t->hour) +
                       "時:" + plain(t->minute) + "分";
    }
    std::string list_text = book + " > " + time_display;
    return {true, book, std::move(list_text), std::move(time_display)};
}

TaskRead read_task(std::string_view line) {
    auto parts = match_entry(config::trim_line(line));
    if (!parts) return {std::nullopt, "not a schedule entry"};
    Task task;
    task.book_name = std::string(parts->book_name);
    task.type = parts->format;
    if (parts->format == 'B') {
        auto t = read_one_time(parts->time_text);
        if (!t) return {std::nullopt, "the date and time do not read"};
        task.at = *t;
        return {std::move(task), {}};
    }
    WeeklyTexts w = read_weekly(parts->time_text);
    auto week = digits_value(w.week);
    auto hour = digits_value(w.hour);
    auto minute = digits_value(w.minute);
    // Absent digits come out of digits_value as nullopt. Hour and minute need no lower bound,
    // since digits carry no sign; the checks also have to come before the casts to int.
    if (!week || !hour || !minute || *week < 1 || *week > 7 || *hour > 23 || *minute > 59)
        return {std::nullopt, "the weekday, hour or minute is out of range"};
    task.week = static_cast<int>(*week);
    task.hour = static_cast<int>(*hour);
    task.minute = static_cast<int>(*minute);
    return {std::move(task), {}};
}

} // namespace background
