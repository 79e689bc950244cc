// The schedule rewriters: the text they make and their file step.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "background/rewrite.hpp"
#include "config/file.hpp"
#include "support/capture_log.hpp"
#include "support/temp_dir.hpp"

using namespace background;
using testing_support::read_bytes;
using testing_support::TempDir;
using testing_support::write_bytes;

namespace {

// A1 and A5 share the book and differ only in the week, so a match by book name alone would take
// the wrong line.
const std::string A1 = "AutoOpen>[a]~[FORMAT-A=Week:1Hour:8Min:0]";
const std::string A5 = "AutoOpen>[a]~[FORMAT-A=Week:5Hour:8Min:0]";
// Differs from A1 in both book and time: the time rewriter puts the given line in whole and keeps
// nothing of the old one.
const std::string NEW = "AutoOpen>[b]~[FORMAT-A=Week:2Hour:9Min:1]";

// An after without a value means that no line was replaced, which is not the same as getting the
// old text back.
struct Case {
    const char* what;
    std::string text;
    std::string selected;
    std::string value; // the new line (time) or the new book (book)
    bool book;
    std::optional<std::string> after;
};

// The two rewriters take different values: the book one gets a bare name and keeps the entry's
// time, the time one gets a complete line.
std::optional<std::string> apply(const Case& c) {
    return c.book ? replace_schedule_book(c.text, c.selected, c.value) : replace_schedule_time(c.text, c.selected, c.value);
}

// A modification time long past (the file system keeps it to the second on every system).
const auto long_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20);

} // namespace

// Both the lines and the selected entry are trimmed before they are compared, and then they must
// be equal in full. Once a line is replaced the whole text is made anew, so each line comes out
// trimmed and ends in CR LF, whatever ended it before.
TEST(ScheduleRewriters, ReplaceTheFirstLineThatIsTheEntryWhole) {
    // In the row with the tail, the book rewriter builds the line again from the name and the
    // time, so " tail" is lost though the name stays "a". In the row with lone CRs, "x", the entry
    // and "y" are three lines.
    const std::vector<Case> cases = {
        {"the second of two entries", A1 + "\n" + A5 + "\n", A5, NEW, false, A1 + "\r\n" + NEW + "\r\n"},
        {"the book of the second", "AutoOpen>[a]~[FORMAT-B=2024-04-27 14:05]\nAutoOpen>[b]~[FORMAT-B=2024-04-27 14:05]\n",
         "AutoOpen>[b]~[FORMAT-B=2024-04-27 14:05]", "c", true,
         "AutoOpen>[a]~[FORMAT-B=2024-04-27 14:05]\r\nAutoOpen>[c]~[FORMAT-B=2024-04-27 14:05]\r\n"},
        {"two equal lines: the first", A1 + "\r\n" + A1 + "\r\n", A1, NEW, false, NEW + "\r\n" + A1 + "\r\n"},
        {"the same book: rewritten, the tail after the last ] dropped", "  " + A1 + " tail\r\n", A1 + " tail", "a",
         true, A1 + "\r\n"},
        // A line that only begins with the entry, or reads as the same book and time, is not its line.
        {"a line that the entry only begins is passed over", A1 + " tail\r\n" + A1 + "]\r\n" + A1 + "\r\n", A1,
         NEW, false, A1 + " tail\r\n" + A1 + "]\r\n" + NEW + "\r\n"},
        {"a line that the entry only begins is passed over (book)", A1 + "x\r\n" + A1 + "\r\n", A1, "b", true,
         A1 + "x\r\nAutoOpen>[b]~[FORMAT-A=Week:1Hour:8Min:0]\r\n"},
        {"the longer entry takes its own line, not the shorter one", A1 + "\r\n" + A1 + " tail\r\n", A1 + " tail",
         NEW, false, A1 + "\r\n" + NEW + "\r\n"},
        {"only lines that begin with it: none is taken", A1 + " tail\r\n", A1, NEW, false, std::nullopt},
        {"a malformed line before it is copied", "AutoOpen>[x]\r\n" + A1, A1, NEW, false,
         "AutoOpen>[x]\r\n" + NEW + "\r\n"},
        {"the whole line compares, not what it reads as", "\u3000" + A1 + "]junk\r\n", A1, NEW, false, std::nullopt},
        {"an entry that does not read changes nothing", "AutoOpen>[x]\r\n", "AutoOpen>[x]", NEW, false,
         std::nullopt},
        {"the selected line trimmed", A1 + "\r\n", "\t" + A1 + "\u3000", NEW, false, NEW + "\r\n"},
        {"empty lines, comments and books survive trimmed; a last line gets its line end",
         "# note  \r\n\r\n  Add>{a}~{b}  \r\n" + A1 + "\r\nAdd>{c}~{d}", A1, NEW, false,
         "# note\r\n\r\nAdd>{a}~{b}\r\n" + NEW + "\r\nAdd>{c}~{d}\r\n"},
        {"a lower-case command word is never replaced", "autoopen>[a]~[FORMAT-A=Week:1Hour:8Min:0]\r\n", A1, NEW, false,
         std::nullopt},
        {"no line holds it", A5 + "\r\n", A1, NEW, false, std::nullopt},
        {"lone CRs end lines", "x\r" + A1 + "\ry", A1, "c", true,
         "x\r\nAutoOpen>[c]~[FORMAT-A=Week:1Hour:8Min:0]\r\ny\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Two optionals without a value compare equal, so this one check covers the rows where
        // nothing is replaced as well.
        EXPECT_EQ(apply(c), c.after);
    }
}

// Returning true means that an entry was found and the file written, even when the book stays the
// same and only blanks and line ends change. Without a match the file keeps its bytes, including a
// leading blank and a bare LF.
TEST(ScheduleRewriters, FileStepWritesOnlyWhatChanged) {
    TempDir dir;
    const auto cfg = dir / "config.ini";
    testing_support::CaptureLog log;
    struct FileCase {
        const char* what;
        std::string before, selected, value;
        bool book;
        bool result;
        std::string after;
    };
    const std::vector<FileCase> cases = {
        {"a new time", A1 + "\n" + A5, A5, NEW, false, true, A1 + "\r\n" + NEW + "\r\n"},
        {"a new book", A1 + "\n", A1, "新書", true, true, "AutoOpen>[新書]~[FORMAT-A=Week:1Hour:8Min:0]\r\n"},
        {"the same book", "  " + A1 + "  \n", A1, "a", true, true, A1 + "\r\n"},
        {"nothing replaced", " " + A5 + "\n", A1, NEW, false, false, " " + A5 + "\n"},
        {"nothing replaced (book)", " " + A5 + "\n", A1, "c", true, false, " " + A5 + "\n"},
        {"a line the entry only begins is not its line", A1 + "x\n", A1, NEW, false, false, A1 + "x\n"},
        {"an entry that does not read", " " + A1 + "\n", "AutoOpen>[x]", NEW, false, false, " " + A1 + "\n"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.what);
        write_bytes(cfg, c.before);
        // An old time stamp, so that a write would show.
        const auto stamp = std::chrono::floor<std::chrono::seconds>(long_ago);
        // Must follow write_bytes, which would itself set the time to now.
        std::filesystem::last_write_time(cfg, stamp);
        // Makes sure that the file system kept the stamp exactly; otherwise the later comparison
        // could fail though nothing was written.
        ASSERT_EQ(std::filesystem::last_write_time(cfg), stamp);
        bool r = c.book ? update_schedule_book_in_file(testing_support::utf8(cfg), c.selected, c.value)
                        : update_schedule_date_in_file(testing_support::utf8(cfg), c.selected, c.value);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(read_bytes(cfg), c.after);
        // Equal bytes alone would not show a rewrite with the same content, so the time is checked
        // too.
        if (!c.result) {
            EXPECT_EQ(std::filesystem::last_write_time(cfg), stamp) << "nothing was written";
        }
    }
}

// Each of the three file operations fails once for each rewriter, six passes in all, and the
// caller gets false and not an exception.
TEST(ScheduleRewriters, AFailedWriteLeavesTheFileAsItWas) {
    TempDir dir;
    const auto cfg = dir / "config.ini";
    testing_support::CaptureLog log;
    // The bare LF line ends make even a rewrite of unchanged lines visible, since rewritten text
    // has CR LF.
    const std::string before = "# c\n" + A1 + "\n";
    for (auto op : {config::file::Op::read, config::file::Op::write, config::file::Op::rename}) {
        for (bool book : {false, true}) {
            // Doubling leaves room for the 0 or 1 of book, so each pair of operation and rewriter
            // has its own number.
            SCOPED_TRACE(static_cast<int>(op) * 2 + book);
            // Written anew in each pass, so damage done in one pass does not spoil the next.
            write_bytes(cfg, before);
            // Armed only after the file is in place, right before the call that is to fail.
            config::file::fail_next(op, "injected failure");
            bool r = book ? update_schedule_book_in_file(testing_support::utf8(cfg), A1, "c")
                          : update_schedule_date_in_file(testing_support::utf8(cfg), A1, NEW);
            // Disarmed before the checks, so a fault that was not used up cannot reach the next
            // pass.
            config::file::clear_faults();
            EXPECT_FALSE(r);
            EXPECT_EQ(read_bytes(cfg), before);
            EXPECT_NE(log.out().find("[info]修改設定檔失敗。 "), std::string::npos);
            std::vector<std::string> names;
            for (auto& e : std::filesystem::directory_iterator(dir.path())) names.push_back(testing_support::utf8(e.path().filename()));
            // Comparing the full list catches a leftover under any name, and also a config.ini
            // that has gone.
            EXPECT_EQ(names, std::vector<std::string>{"config.ini"}) << "no temporary left";
        }
    }
}
