/*
 * Turns the text of one of two format boxes into the time part of an entry line, and gathers in
 * order the steps the window has to carry out. get_time_string_data picks the converter by which
 * box holds text; the converter splits at colons, reads the parts as integers, checks ranges and
 * formats. A result counts only once ok is set, but steps gathered before a failure are still
 * handed on, followed by a general failure box and a focus step.
 */
#include "background/convert.hpp"

#include "background/entry.hpp"
#include "core/text.hpp"

namespace background {
namespace {

constexpr const char* parse_failed = "解析格式失敗。";
constexpr const char* not_integer = "輸入框中只能輸入整數和冒號! 錯誤: {}";
constexpr const char* conversion_failed = "轉換時間格式失敗。";

// Past where the white space at s[i] ends.
size_t skip_space(std::string_view s, size_t i) {
    while (i < s.size()) {
        char32_t cp = 0;
        // A length of 0 has to end the scan, as adding it would leave i on the same byte for good.
        size_t length = core::decode_code_point(s, i, cp);
        if (length == 0 || !core::is_white_space(cp)) break;
        i += length;
    }
    return i;
}

std::string two(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// 987 gives "0987"; the size test keeps the unsigned 4 - s.size() from wrapping on longer numbers.
std::string four(int v) {
    std::string s = std::to_string(v);
    return std::string(s.size() < 4 ? 4 - s.size() : 0, '0') + s;
}

Step focus() { return {Step::Kind::focus, {}}; }
Step box(std::string text) { return {Step::Kind::error_box, std::move(text)}; }

// Reads every part; false after the box about the first that is not an integer.
bool read_parts(const std::vector<std::string_view>& parts, std::vector<TypedInteger>& out, Conversion& c) {
    for (std::string_view part : parts) {
        out.push_back(read_typed_integer(part));
        // A too_large part passes here without a box; the callers' range checks turn it down.
        if (out.back().kind == TypedInteger::Kind::invalid) {
            c.steps.push_back(box(core::fill(not_integer, {out.back().description})));
            return false;
        }
    }
    return true;
}

bool within(const TypedInteger& n, long long low, long long high) {
    return n.kind == TypedInteger::Kind::ok && n.value >= low && n.value <= high;
}

} // namespace

TypedInteger read_typed_integer(std::string_view part) {
    TypedInteger out;
    // Written before reading starts, because kind begins as invalid and the early return below
    // then hands back a complete failure.
    out.description = "invalid literal for int() with base 10: '" + std::string(part) + "'";
    size_t i = skip_space(part, 0);
    bool negative = false;
    if (i < part.size() && (part[i] == '+' || part[i] == '-')) negative = part[i++] == '-';
    size_t start = i;
    bool overflow = false;
    long long value = 0;
    constexpr long long limit = 1'000'000'000'000'000'000LL;
    while (auto d = digit_at(part, i)) {
        // Tested before multiplying, so value stays at or below limit: 10^17 takes a further 0,
        // while a further 1 sets overflow. The scan still runs on after that, so that a huge
        // number followed by a letter ends as invalid, not too_large.
        if (value > (limit - d->value) / 10)
            overflow = true;
        else
            value = value * 10 + d->value;
        i += d->length;
    }
    // Turns down an empty part, a lone sign, "+-5" and "- 5" (no digit right after the sign), and
    // anything but white space after the digits.
    if (i == start || skip_space(part, i) != part.size()) return out;
    out.description.clear();
    out.kind = overflow ? TypedInteger::Kind::too_large : TypedInteger::Kind::ok;
    out.value = negative ? -value : value;
    return out;
}

// Empty parts are kept: "1::2" gives "1", "" and "2", and an empty text gives one empty part. The
// views point into text, which must outlive them.
std::vector<std::string_view> split_colons(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t from = 0;
    while (true) {
        size_t p = text.find(':', from);
        parts.push_back(text.substr(from, p == std::string_view::npos ? std::string_view::npos : p - from));
        if (p == std::string_view::npos) return parts;
        from = p + 1;
    }
}

Conversion convert_week_format(std::string_view text) {
    Conversion c;
    c.steps.push_back(focus());
    auto parts = split_colons(text);
    auto refuse = [&] {
        c.steps.push_back(box(parse_failed));
        c.steps.push_back(focus());
        return c;
    };
    if (parts.size() != 3) return refuse();
    std::vector<TypedInteger> n;
    if (!read_parts(parts, n, c)) return c;
    // A weekday, hour or minute that can never come due is refused, not stored.
    if (!within(n[0], 1, 7) || !within(n[1], 0, 23) || !within(n[2], 0, 59)) return refuse();
    std::string week = std::to_string(n[0].value), hour = std::to_string(n[1].value),
                minute = std::to_string(n[2].value);
    // Built from the values, not the typed text: " 1:08:+5" gives "FORMAT-A=Week:1Hour:8Min:5".
    c.time_part = "FORMAT-A=Week:" + week + "Hour:" + hour + "Min:" + minute;
    c.confirmation = core::fill("每個星期{}的 {}點 {}分", {week, hour, minute});
    c.steps.push_back(focus());
    c.ok = true;
    return c;
}

Conversion convert_normal_date_format(std::string_view text) {
    Conversion c;
    c.steps.push_back(focus());
    auto parts = split_colons(text);
    c.steps.push_back(focus());
    if (parts.size() != 5) {
        c.steps.push_back(box(parse_failed));
        c.steps.push_back(focus());
        return c;
    }
    std::vector<TypedInteger> n;
    if (!read_parts(parts, n, c)) return c;
    // Checked before the casts to int below. This return and the next add no box of their own;
    // get_time_string_data adds the general one.
    for (const TypedInteger& v : n)
        if (v.kind != TypedInteger::Kind::ok || v.value < 0 || v.value > 9999) return c;
    int year = static_cast<int>(n[0].value), month = static_cast<int>(n[1].value), day = static_cast<int>(n[2].value),
        hour = static_cast<int>(n[3].value), minute = static_cast<int>(n[4].value);
    if (!real_date(year, month, day) || hour > 23 || minute > 59) return c;
    c.time_part = "FORMAT-B=" + four(year) + "-" + two(month) + "-" + two(day) + " " + two(hour) + ":" + two(minute);
    c.confirmation = core::fill("{}年 {}月:{}日:{}點:{}分", {std::to_string(year), std::to_string(month),
                                                            std::to_string(day), std::to_string(hour),
                                                            std::to_string(minute)});
    c.ok = true;
    return c;
}

LineResult get_time_string_data(const std::optional<std::string>& book, std::string_view week_text,
                                std::string_view date_text) {
    LineResult r;
    if (!book || book->empty()) {
        r.steps = {box("尚未選擇書籍。"), focus()};
        return r;
    }
    if (!week_text.empty() && !date_text.empty()) {
        r.steps = {box("無法同時使用兩種格式!"), focus(), {Step::Kind::clear_entries, {}}};
        return r;
    }
    // With both texts empty neither converter runs; c keeps ok false and no steps, which leads to
    // the general failure box alone.
    Conversion c;
    if (!week_text.empty())
        c = convert_week_format(week_text);
    else if (!date_text.empty())
        c = convert_normal_date_format(date_text);
    r.steps = std::move(c.steps);
    if (!c.ok) {
        r.steps.push_back(box(conversion_failed));
        r.steps.push_back(focus());
        return r;
    }
    r.steps.push_back({Step::Kind::log, "[info]Schedule BookName : " + *book + " TimeData : " + c.time_part});
    r.time_string_data = entry_line(*book, c.time_part);
    r.time_data_info = std::move(c.confirmation);
    r.now_selected_book = *book;
    return r;
}

// time_part has to begin with "FORMAT-A=" or "FORMAT-B=" for match_entry to read the line back.
std::string entry_line(std::string_view book, std::string_view time_part) {
    return "AutoOpen>[" + std::string(book) + "]~[" + std::string(time_part) + "]";
}

} // namespace background
