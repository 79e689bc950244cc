// The schedule entry line: the reader, the input converters and the line they make.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "background/convert.hpp"
#include "background/entry.hpp"

using namespace background;
using K = Step::Kind;

namespace {

// In each row of the table list_text is the book name, " > " and time_display joined, so an empty
// name leaves a text that begins with " > ".
struct ReaderCase {
    std::string line;
    bool ok;
    std::string book, list_text, time_display;
};

// Builds the long lines of the hostile table; an n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

} // namespace

// Weekly numbers are shown as typed and without a range check: Min:05 stays 05 and
// Week:9Hour:30Min:99 is still listed. Week:-1 or an absent field shows 0, and of Week:2Week:4 the
// later one counts. A one-time date is parsed and printed again without leading zeros, so 04
// becomes 4.
TEST(ScheduleReader, ReadsLinesAsTheWindowListsThem) {
    // Brackets inside a name belong to it: [a]b] gives a]b and [[]] gives [], because a lone
    // bracket does not end the name. Text after the closing bracket of the time part is ignored,
    // as in the row that ends in " x".
    const std::vector<ReaderCase> cases = {
        {"AutoOpen>[記事本]~[FORMAT-A=Week:7Hour:14Min:5]", true, "記事本", "記事本 > 每個星期7:14點:5分",
         "每個星期7:14點:5分"},
        {"AutoOpen>[a]~[FORMAT-A=Min:05, Week:1]", true, "a", "a > 每個星期1:0點:05分", "每個星期1:0點:05分"},
        {"AutoOpen>[a]~[FORMAT-A=]", true, "a", "a > 每個星期0:0點:0分", "每個星期0:0點:0分"},
        {"AutoOpen>[a]~[FORMAT-A=Week:2Week:4Hour:1Min:0]", true, "a", "a > 每個星期4:1點:0分", "每個星期4:1點:0分"},
        {"AutoOpen>[a]~[FORMAT-A=Week:-1Hour:8Min:0]", true, "a", "a > 每個星期0:8點:0分", "每個星期0:8點:0分"},
        {"AutoOpen>[a]~[FORMAT-A=Week:9Hour:30Min:99]", true, "a", "a > 每個星期9:30點:99分", "每個星期9:30點:99分"},
        {"AutoOpen>[a]~[FORMAT-B=2024-04-27 14:05]", true, "a", "a > 2024年:4月:27日:14時:5分",
         "2024年:4月:27日:14時:5分"},
        {"AutoOpen>[a]~[FORMAT-B=2024-4-7  8:5]", true, "a", "a > 2024年:4月:7日:8時:5分", "2024年:4月:7日:8時:5分"},
        {"AutoOpen>[a]b]~[FORMAT-A=Week:1Hour:2Min:3]", true, "a]b", "a]b > 每個星期1:2點:3分", "每個星期1:2點:3分"},
        {"AutoOpen>[a]~[FORMAT-A=Week:1Hour:2Min:3] x", true, "a", "a > 每個星期1:2點:3分", "每個星期1:2點:3分"},
        {"AutoOpen>[[]]~[FORMAT-A=Week:1Hour:2Min:3]", true, "[]", "[] > 每個星期1:2點:3分", "每個星期1:2點:3分"},
        {"AutoOpen>[]~[FORMAT-A=Week:1Hour:2Min:3]", true, "", " > 每個星期1:2點:3分", "每個星期1:2點:3分"},
        // Unicode white space at both ends (the ideographic space, a no-break space, a tab).
        {"\u3000\tAutoOpen>[ a ]~[FORMAT-A=Week:1Hour:2Min:3]\u00a0", true, " a ", " a  > 每個星期1:2點:3分",
         "每個星期1:2點:3分"},
        // Full-width digits, as a zh-TW input method types them: kept as they stand in weekly texts.
        {"AutoOpen>[a]~[FORMAT-A=Week:７Hour:１４Min:５]", true, "a", "a > 每個星期７:１４點:５分", "每個星期７:１４點:５分"},
        {"AutoOpen>[a]~[FORMAT-B=２０２４-０４-２７ １４:０５]", true, "a", "a > 2024年:4月:27日:14時:5分",
         "2024年:4月:27日:14時:5分"},
        // The name ends at the first "]~[FORMAT-A=": the rest is time text.
        {"AutoOpen>[x]~[FORMAT-A=y]~[FORMAT-B=2024-04-27 14:05]", true, "x",
         "x > 每個星期0:0點:0分", "每個星期0:0點:0分"},
        {"AutoOpen>[x]~[FORMAT-C=1]~[FORMAT-A=Week:1]", true, "x]~[FORMAT-C=1", "x]~[FORMAT-C=1 > 每個星期1:0點:0分",
         "每個星期1:0點:0分"},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.line);
        ReaderResult r = schedule_data_parser(c.line);
        // A row that does not read ends the whole test here, so the texts are compared only for a
        // line that was accepted.
        ASSERT_TRUE(r.status_code);
        EXPECT_EQ(r.book_name, c.book);
        EXPECT_EQ(r.list_text, c.list_text);
        EXPECT_EQ(r.time_display, c.time_display);
    }
}

// A refused line gives nothing at all, not even the parts that could be read: [a] before the
// impossible 2024-02-30 yields no book name either.
TEST(ScheduleReader, LinesThatDoNotReadGiveFalseAndThreeEmptyValues) {
    // The date must exist, have a four-digit year, be set off from the time by white space and
    // carry no seconds. The command word and the format letter are case-sensitive, and the closing
    // bracket is required.
    const std::vector<std::string> lines = {
        "AutoOpen>[a]~[FORMAT-B=2024-02-30 10:00]",
        "AutoOpen>[a]~[FORMAT-B=24-04-27 14:05]",
        "AutoOpen>[a]~[FORMAT-B=2024-04-27 14:05:00]",
        "AutoOpen>[a]~[FORMAT-B=2024-04-2714:05]",
        "AutoOpen> [a]~[FORMAT-A=Week:1Hour:2Min:3]",
        "AutoOpen>[a]~[FORMAT-a=Week:1Hour:2Min:3]",
        "AutoOpen>[a]~[FORMAT-C=Week:1Hour:2Min:3]",
        "autoopen>[a]~[FORMAT-A=Week:1Hour:2Min:3]",
        "AutoOpen>[a]~[FORMAT-A=Week:1",
        "AutoOpen>[x]",
        "",
        "AutoOpen>[a]~[FORMAT-A",
        "x AutoOpen>[a]~[FORMAT-A=Week:1]",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        ReaderResult r = schedule_data_parser(line);
        EXPECT_FALSE(r.status_code);
        // Absent is not the same as empty: "AutoOpen>[]~[...]" in the test above reads well and
        // has the empty string as its name, while here there is no value.
        EXPECT_FALSE(r.book_name);
        EXPECT_FALSE(r.list_text);
        EXPECT_FALSE(r.time_display);
    }
}

// Every hostile line reads as the reader says or is skipped by the scheduler, one at a time.
TEST(ScheduleReader, HostileLines) {
    // Holds two separate judgements on one line, since the window's reader accepts lines that the
    // scheduler refuses.
    struct Case {
        std::string line;
        bool listed;    // the window lists it without "*" for being unreadable
        bool scheduled; // the scheduler watches it
        // Compared only for a weekly task; a row that is not scheduled leaves them at 0 and they
        // are never looked at.
        int week = 0, hour = 0, minute = 0;
        // Year, month, day, hour and minute of a one-time task. Such rows fill the three numbers
        // before it with 0 just to reach this field.
        CivilMinute at{};
    };
    const std::string long_name(10'000, 'n');
    // The scheduler takes week 1 to 7, hour 0 to 23 and minute 0 to 59; outside these a weekly
    // line is listed but not watched. An impossible date fails in both: 2000-02-29 exists,
    // 1900-02-29 does not. A number too large for an integer must be refused and not wrap round,
    // while a long run of zeros before a 1 still reads as 1.
    const std::vector<Case> cases = {
        {"AutoOpen>[a]~[FORMAT-B=2024-04-27]", false, false},
        {"AutoOpen>[a]~[FORMAT-B=2024-04-27 14]", false, false},
        {"AutoOpen>[a]~[FORMAT-B=2024-04-27 14:05 1]", false, false},
        {"AutoOpen>[a]~[FORMAT-A=Week:1Hour:2]", true, true, 1, 2, 0},
        {"AutoOpen>[a]~[FORMAT-B=2024-04-27 24:00]", false, false},
        {"AutoOpen>[a]~[FORMAT-A=Week:1Hour:24Min:0]", true, false},
        {"AutoOpen>[a]~[FORMAT-A=Week:1Hour:0Min:60]", true, false},
        {"AutoOpen>[a]~[FORMAT-A=Week:0Hour:1Min:0]", true, false},
        {"AutoOpen>[a]~[FORMAT-A=Week:8Hour:1Min:0]", true, false},
        {"AutoOpen>[a]~[FORMAT-A=Week:7Hour:23Min:59]", true, true, 7, 23, 59},
        {"AutoOpen>[a]~[FORMAT-B=2024-02-30 10:00]", false, false},
        {"AutoOpen>[a]~[FORMAT-B=2024-02-29 10:00]", true, true, 0, 0, 0, {2024, 2, 29, 10, 0}},
        {"AutoOpen>[a]~[FORMAT-B=2023-02-29 10:00]", false, false},
        {"AutoOpen>[a]~[FORMAT-B=2000-02-29 10:00]", true, true, 0, 0, 0, {2000, 2, 29, 10, 0}},
        {"AutoOpen>[a]~[FORMAT-B=1900-02-29 10:00]", false, false},
        {"AutoOpen>[a]~[FORMAT-B=0000-01-01 10:00]", false, false},
        {"AutoOpen>[a]~[FORMAT-B=99999-01-01 10:00]", false, false},
        {"AutoOpen>[a]~[FORMAT-B=9999-12-31 23:59]", true, true, 0, 0, 0, {9999, 12, 31, 23, 59}},
        {"AutoOpen>[a]~[FORMAT-A=Week:٣Hour:١Min:٠]", true, true, 3, 1, 0}, // Arabic-Indic digits
        {"AutoOpen>[a]~[FORMAT-A=Week:①Hour:1Min:0]", true, false},          // not a decimal digit: week 0
        {"AutoOpen>[a]~[FORMAT-A=Week:99999999999999999999999Hour:1Min:0]", true, false},
        {"AutoOpen>[a]~[FORMAT-A=Week:00000000000000000000001Hour:1Min:0]", true, true, 1, 1, 0},
        {"AutoOpen>[" + long_name + "]~[FORMAT-A=Week:1Hour:1Min:1]", true, true, 1, 1, 1},
        {"AutoOpen>[" + repeat("]~[FORMAT-C=", 1000) + "]", false, false},
        {"AutoOpen>[a]~[FORMAT-A=" + repeat("Week:", 2000) + "Week:3]", true, true, 3, 0, 0},
        {"autoopen>[a]~[FORMAT-A=Week:1Hour:2Min:3]", false, false},
    };
    for (const Case& c : cases) {
        // Cut to 80 bytes because some rows are over 10,000 bytes long and would flood a failure
        // message.
        SCOPED_TRACE(c.line.substr(0, 80));
        EXPECT_EQ(schedule_data_parser(c.line).status_code, c.listed);
        TaskRead t = read_task(c.line);
        // A mismatch ends the test, so from here on the row and the result agree on whether there
        // is a task to compare.
        ASSERT_EQ(t.task.has_value(), c.scheduled);
        if (!t.task) {
            // A refusal must carry a reason; its wording is left open.
            EXPECT_FALSE(t.why.empty());
            continue;
        }
        // The type decides which fields count: 'A' has week, hour and minute, the other type has
        // the full date in at.
        if (t.task->type == 'A') {
            EXPECT_EQ(t.task->week, c.week);
            EXPECT_EQ(t.task->hour, c.hour);
            EXPECT_EQ(t.task->minute, c.minute);
        } else {
            EXPECT_EQ(t.task->at, c.at);
        }
    }
}

// The converter returns the actions for the window as a list of steps, so their kind, text and
// order can be compared without any window.
TEST(ScheduleConverters, WeeklyInput) {
    const Step focus{K::focus, {}};
    auto box = [](const std::string& t) { return Step{K::error_box, t}; };
    // One message serves both a wrong number of parts and numbers out of range.
    const Step parse_failed = box("解析格式失敗。");
    // An empty time_part marks a row whose input is refused; the expected ok flag is derived from
    // it.
    struct Case {
        std::string input;
        std::string time_part, confirmation;
        std::vector<Step> steps;
    };
    // Success gives two focus steps, a wrong count or range puts a box between them, and a part
    // that is no integer ends with the box and has no second focus. The count is checked before
    // the digits: "7：14：5" with full-width colons is a single part and gets the parse message,
    // while "7::5" has three parts and the integer message quotes the empty one.
    const std::vector<Case> cases = {
        {"7:14:5", "FORMAT-A=Week:7Hour:14Min:5", "每個星期7的 14點 5分", {focus, focus}},
        {" 07 : 08 : 05 ", "FORMAT-A=Week:7Hour:8Min:5", "每個星期7的 8點 5分", {focus, focus}},
        {"+1:0:0", "FORMAT-A=Week:1Hour:0Min:0", "每個星期1的 0點 0分", {focus, focus}},
        {"７:１４:５", "FORMAT-A=Week:7Hour:14Min:5", "每個星期7的 14點 5分", {focus, focus}},
        {"7:14", "", "", {focus, parse_failed, focus}},
        {"7:14:5:0", "", "", {focus, parse_failed, focus}},
        {"7：14：5", "", "", {focus, parse_failed, focus}},
        {"7::5", "", "", {focus, box("輸入框中只能輸入整數和冒號! 錯誤: invalid literal for int() with base 10: ''")}},
        {"a:1:2", "", "", {focus, box("輸入框中只能輸入整數和冒號! 錯誤: invalid literal for int() with base 10: 'a'")}},
        {"1.5:1:2", "", "", {focus, box("輸入框中只能輸入整數和冒號! 錯誤: invalid literal for int() with base 10: '1.5'")}},
        // Values that can never come due are refused, not stored.
        {"9:30:99", "", "", {focus, parse_failed, focus}},
        {"-1:8:0", "", "", {focus, parse_failed, focus}},
        {"0:8:0", "", "", {focus, parse_failed, focus}},
        {"1:24:0", "", "", {focus, parse_failed, focus}},
        {"99999999999999999999999:1:1", "", "", {focus, parse_failed, focus}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Conversion r = convert_week_format(c.input);
        EXPECT_EQ(r.ok, !c.time_part.empty());
        EXPECT_EQ(r.time_part, c.time_part);
        EXPECT_EQ(r.confirmation, c.confirmation);
        EXPECT_EQ(r.steps, c.steps);
    }
}

// Unlike the weekly converter, this one gives both focus steps before any error box, so a wrong
// count reads focus, focus, box, focus.
TEST(ScheduleConverters, OneTimeInput) {
    const Step focus{K::focus, {}};
    const Step parse_failed{K::error_box, "解析格式失敗。"};
    struct Case {
        std::string input;
        std::string time_part, confirmation;
        std::vector<Step> steps;
    };
    // The stored date is padded and the confirmation is not: 1:1:1:0:0 is stored as 0001-01-01
    // 00:00 and shown as year 1. "2024:04:27 14:05" fails on its count, as splitting at the colons
    // gives four parts and not five.
    const std::vector<Case> cases = {
        {"2024:4:27:14:5", "FORMAT-B=2024-04-27 14:05", "2024年 4月:27日:14點:5分", {focus, focus}},
        {"2024:2:29:0:0", "FORMAT-B=2024-02-29 00:00", "2024年 2月:29日:0點:0分", {focus, focus}},
        {"1:1:1:0:0", "FORMAT-B=0001-01-01 00:00", "1年 1月:1日:0點:0分", {focus, focus}},
        {"２０２４:4:27:14:5", "FORMAT-B=2024-04-27 14:05", "2024年 4月:27日:14點:5分", {focus, focus}},
        {"2024:2:30:10:0", "", "", {focus, focus}},
        {"2023:2:29:10:0", "", "", {focus, focus}},
        {"0:1:1:0:0", "", "", {focus, focus}},
        {"10000:1:1:0:0", "", "", {focus, focus}},
        {"2024:1:1:24:0", "", "", {focus, focus}},
        {"2024:1:1:0:60", "", "", {focus, focus}},
        {"99999999999999999999999:1:1:0:0", "", "", {focus, focus}},
        {"2024:04:27 14:05", "", "", {focus, focus, parse_failed, focus}},
        {"2024:4:x:1:1", "", "",
         {focus, focus, {K::error_box, "輸入框中只能輸入整數和冒號! 錯誤: invalid literal for int() with base 10: 'x'"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Conversion r = convert_normal_date_format(c.input);
        // An impossible date such as 2024:2:30 gives no error box; its steps equal those of a
        // success, so only this flag and the empty texts tell the two apart.
        EXPECT_EQ(r.ok, !c.time_part.empty());
        EXPECT_EQ(r.time_part, c.time_part);
        EXPECT_EQ(r.confirmation, c.confirmation);
        EXPECT_EQ(r.steps, c.steps);
    }
}

// The first check that fails decides: no book, then both fields filled, then the converter's own
// result. With no book even a valid "7:14:5" is not converted, as no converter step appears.
TEST(ScheduleConverters, TheLineChecksInTheirOrder) {
    const Step focus{K::focus, {}};
    const Step failed{K::error_box, "轉換時間格式失敗。"};
    const Step parse_failed{K::error_box, "解析格式失敗。"};
    struct Case {
        // No value means that no book is selected, which differs from a book with an empty name.
        std::optional<std::string> book;
        std::string week, date;
        std::vector<Step> steps;
    };
    // Hint text left in a field counts as input. When a converter refuses, its steps stay in the
    // list and the general failure follows: "9:30:99" gives focus, box, focus, then the second box
    // and a last focus.
    const std::vector<Case> cases = {
        {std::nullopt, "請輸入格式A...", "請輸入格式B...", {{K::error_box, "尚未選擇書籍。"}, focus}},
        {std::nullopt, "7:14:5", "", {{K::error_box, "尚未選擇書籍。"}, focus}},
        {"a", "請輸入格式A...", "請輸入格式B...", {{K::error_box, "無法同時使用兩種格式!"}, focus, {K::clear_entries, {}}}},
        {"a", "請輸入格式A...", "", {focus, parse_failed, focus, failed, focus}},
        {"a", "", "", {failed, focus}},
        {"a", "9:30:99", "", {focus, parse_failed, focus, failed, focus}},
        {"a", "", "2024:2:30:10:0", {focus, focus, failed, focus}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.week + " | " + c.date);
        LineResult r = get_time_string_data(c.book, c.week, c.date);
        EXPECT_FALSE(r.time_string_data);
        EXPECT_FALSE(r.time_data_info);
        EXPECT_FALSE(r.now_selected_book);
        EXPECT_EQ(r.steps, c.steps);
    }
}

// A line made from input must be read by both the scheduler and the window's reader, with the book
// name unchanged.
TEST(ScheduleConverters, MadeLinesReadBack) {
    LineResult r = get_time_string_data(std::string("記事本"), "7:14:5", "");
    ASSERT_TRUE(r.time_string_data);
    EXPECT_EQ(*r.time_string_data, "AutoOpen>[記事本]~[FORMAT-A=Week:7Hour:14Min:5]");
    EXPECT_EQ(r.time_data_info, "每個星期7的 14點 5分");
    EXPECT_EQ(r.now_selected_book, "記事本");
    // Guards the next check, because back() on an empty vector is undefined.
    ASSERT_FALSE(r.steps.empty());
    // The log step comes last and holds the time part alone, not the whole line.
    EXPECT_EQ(r.steps.back(), (Step{K::log, "[info]Schedule BookName : 記事本 TimeData : FORMAT-A=Week:7Hour:14Min:5"}));

    struct Case {
        std::string book, week, date;
    };
    // The names contain pieces of the line's own syntax. "~]~[" makes "[~]~[]~[FORMAT-B=...",
    // which still reads back because "]~[" ends a name only when a known format follows. Blanks
    // round a name are kept.
    for (const Case& c : std::vector<Case>{{"a]b", "1:0:0", ""}, {"[x]", "", "2024:2:29:23:59"}, {"  sp  ", "7:23:59", ""},
                                           {"~]~[", "", "9999:12:31:0:0"}}) {
        SCOPED_TRACE(c.book);
        LineResult made = get_time_string_data(c.book, c.week, c.date);
        ASSERT_TRUE(made.time_string_data);
        TaskRead t = read_task(*made.time_string_data);
        ASSERT_TRUE(t.task);
        EXPECT_EQ(t.task->book_name, c.book);
        ReaderResult shown = schedule_data_parser(*made.time_string_data);
        EXPECT_TRUE(shown.status_code);
        EXPECT_EQ(shown.book_name, c.book);
    }
}
