/*
 * Runs the settings reader over whole config.ini files and compares everything a parse leaves
 * behind: books, schedules, look values, message boxes, the reader's own log text and the program
 * log. Each fixture holds its own file and state, so a test writes the file, parses it and then
 * reads the state back. Passing true to config_parser turns the boxes off and also leaves the
 * closing sentence out of the log text. Further tests compare a second read with a first one, make
 * the read fail part-way, and bound the size of the warning box.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "config/header.hpp"
#include "core/text.hpp"
#include "support/capture_log.hpp"
#include "support/config_fixture.hpp"
#include "support/this_system.hpp"

using testing_support::ConfigFixture;

namespace {

// Ends in two line feeds, so it takes up two lines of a box: the title and a blank one. The line
// counts in the tests further down include both.
constexpr std::string_view heading = "##設定檔讀取器 > 錯誤訊息##\n\n";
// Each entry ends in its own line feed, so the two at the start of this text leave two blank lines
// between the last entry and the closing sentence.
constexpr std::string_view closing = "\n\n所有出現錯誤的設定直到修正之前都不會被套用!!!";

// Look values before every parse, so that lines that set nothing are seen to keep them.
void preset_look(ui::Themes& themes) {
    // These four strings are also the default of Case::look in the next test, so a case that gives
    // no look of its own checks that none of the four values changed.
    themes.tool_bar_color = "tb";
    themes.main_label_background_color = "bg";
    themes.main_options_background_color = "mo";
    themes.fmr_wallpaper_path = "wp";
}

} // namespace

TEST(ConfigParser, AppliesTheLinesOfTheFile) {
    struct Case {
        std::string name;
        std::string file;
        std::vector<std::string> books;
        std::vector<std::string> schedules;
        std::string log_entries; // config_parer_logs after its heading
        // In the order tool bar, main label background, main options background, wallpaper; the
        // comparison below builds its list in the same order.
        std::vector<std::string> look = {"tb", "bg", "mo", "wp"};
    };
    const std::string long_path(200000, 'x');
    const Case cases[] = {
        {"header only", config::data_on_disk(), {}, {}, ""},
        {"mixed line ends and command case",
         "Add>{A}~{a.exe}\rADD>{B}~{url=https://b}\r\nAUTOOPEN>[A]~[FORMAT-B=x]\nadd>{C}~{c}",
         {"A=a.exe", "B=url:https://b", "C=c"},
         {"AutoOpen>[A]~[FORMAT-B=x]"},
         ""},
        {"white space of all kinds trimmed, kept inside the braces",
         "\u3000\u00A0Add>{\u3000A }~{ b\u3000}\u3000\t\r\n   \r\n\x0b\u2003",
         {"\u3000A = b\u3000"}, {}, ""},
        {"a byte-order mark is part of the first line",
         "\uFEFFAdd>{A}~{B}\n\uFEFF###Vellumry###\nAdd>{C}~{D}",
         {"C=D"}, {},
         "第1行: 錯誤訊息:未知的指令\uFEFFAdd\n第2行: 錯誤訊息:找不到設定傳遞符(又稱括號)\n"},
        {"refused lines are logged with their physical line number",
         "# comment\n\n>\n>x\nAdd >{A}~{B}\n  \nFoo>1\nAdd> {A}~{B}\nAdd>{A}\nAdd>{A>B}~{C}\nno separator\n"
         "SetBackground>x\nSetBackgroundColor>\nSetToolBarColor>}{\nSetMainOptionsColor>{\nAutoOpen>\n"
         "SetToolBar>{#fff}",
         {}, {"AutoOpen>"},
         "第3行: 錯誤訊息:未知的指令\n"
         "第4行: 錯誤訊息:未知的指令\n"
         "第5行: 錯誤訊息:未知的指令Add \n"
         "第7行: 錯誤訊息:未知的指令Foo\n"
         "第8行: 錯誤訊息:參數錯誤! 找不到分格符(括號)\n正確格式: Add>{書籍名稱}~{可執行檔路徑}\n"
         "第9行: 錯誤訊息:參數錯誤! 找不到分格符(括號)\n正確格式: Add>{書籍名稱}~{可執行檔路徑}\n"
         "第10行: 錯誤訊息:找不到設定傳遞符(又稱括號)\n"
         "第11行: 錯誤訊息:找不到設定傳遞符(又稱括號)\n"
         "第12行: 錯誤訊息:參數錯誤! 找不到分格符(括號)\n正確格式: SetBackground>{背景路徑}\n"
         "第13行: 錯誤訊息:參數錯誤! 找不到分格符(括號)\n正確格式: SetBackgroundColor>{HTML顏色}\n"
         "第14行: 錯誤訊息:參數錯誤! 找不到分格符(括號)\n正確格式: SetToolBarColor>{HTML顏色}\n"
         "第15行: 錯誤訊息:參數錯誤! 找不到分格符(括號)\n正確格式: SetMainOptionsColor>{HTML顏色}\n"
         "第17行: 錯誤訊息:未知的指令SetToolBar\n"},
        {"first of a name wins, refusals of the catalogue are not logged",
         "Add>{A}~{1}\nAdd>{A}~{2}\nAdd>{}~{x}\nAdd>{E}~{}\nAdd>{\"\"}~{x}\nAdd>{B}~{url=}\nAdd>{C}~{URL=u}",
         {"A=1", "B=url:", "C=url:u"}, {}, ""},
        {"quotation marks removed, AutoOpen kept whole",
         "Add>{\"X\"}~{'C:\\it''s \"p\".exe'}\nSetBackground>{\"C:/w.png\"}\nautoopen>{\"q\"}~'x'",
         {"X=C:\\its p.exe"}, {"AutoOpen>{\"q\"}~'x'"}, "",
         {"tb", "bg", "mo", "C:/w.png"}},
        {"greedy splits and text after the last brace",
         "Add>{A}~{B}~{C}\nAdd>{D}~{E}~{F\nAdd>{G}~{H} xyz\nSetToolBarColor>{#1}{#2} tail",
         {"A}~{B=C", "D=E", "G=H"}, {}, "", {"#1}{#2", "bg", "mo", "wp"}},
        {"later look lines override, empty values are taken, long s and dotless i count",
         "SetToolBarColor>{#111}\n\u017FetToolBarColor>{#222}\nSetBackgroundColor>{}\n"
         "SETMAINOPT\u0131ONSCOLOR>{not a colour}\nsetbackground>{}",
         {}, {}, "", {"#222", "", "not a colour", ""}},
        {"a 200,000-character line", "Add>{Long}~{" + long_path + "}\r\n", {"Long=" + long_path}, {}, ""},
        {"schedules kept in order with duplicates",
         "AutoOpen>[A]~[FORMAT-A=Week:1Hour:2Min:3]\nAutoOpen>[A]~[FORMAT-A=Week:1Hour:2Min:3]\nAUTOopen>x>",
         {}, {"AutoOpen>[A]~[FORMAT-A=Week:1Hour:2Min:3]", "AutoOpen>[A]~[FORMAT-A=Week:1Hour:2Min:3]"},
         "第3行: 錯誤訊息:找不到設定傳遞符(又稱括號)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFixture f;
        preset_look(f.themes);
        // Puts in a book and a schedule that are in no case's file. As the lists are compared
        // whole below, either one surviving the parse would fail every case.
        f.catalogue.add_book_to_book_dict("stale", "x");
        f.auto_open_list.install({"AutoOpen>stale"});
        f.write(c.file);
        testing_support::CaptureLog log;
        EXPECT_EQ(f.reader.config_parser(true), shell::ParseEnd::completed);
        EXPECT_EQ(f.books(), c.books);
        EXPECT_EQ(f.auto_open_list.copy(), c.schedules);
        // Without boxes the closing sentence is not added, so the log text is the heading and the
        // entries alone. Books refused by the catalogue do not appear here; they go to the program
        // log.
        EXPECT_EQ(f.reader.config_parer_logs(), std::string(heading) + c.log_entries);
        EXPECT_EQ((std::vector<std::string>{f.themes.tool_bar_color, f.themes.main_label_background_color,
                                            f.themes.main_options_background_color,
                                            f.themes.fmr_wallpaper_path.value_or("<none>")}),
                  c.look);
        EXPECT_TRUE(f.dialogs.calls.empty());
        EXPECT_EQ(f.read(), c.file); // a parse never writes an existing file
        ASSERT_FALSE(log.lines().empty());
        // The reset has to be logged before anything about the lines of the file. What follows
        // depends on the case, so only the first line is compared.
        EXPECT_EQ(log.lines().front(), "[CFGParser]已重置OpenBook書籍列表和排程表");
    }
}

TEST(ConfigParser, CatalogueLogsEachBookInOrder) {
    ConfigFixture f;
    f.write("Add>{A}~{1}\nAdd>{A}~{2}\nAdd>{}~{x}\nAdd>{B}~{2}");
    testing_support::CaptureLog log;
    f.reader.config_parser(true);
    // A second A gives one error line and leaves the first value in place. An empty name gives two
    // lines, the warning about the name and the error that the book was not added, and B after it
    // is still taken.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[CFGParser]已重置OpenBook書籍列表和排程表",
                               "[OpenBook]Book name \"A\" added to books dict!",
                               "[err]書籍 A 已存在，已取消加入至映射表工作",
                               "[warn]書籍名稱不能是None或空字串",
                               "[err]書籍資訊檢查不通過，已取消加入至映射表工作",
                               "[OpenBook]Book name \"B\" added to books dict!",
                           }));
}

// Every read after the first finds the catalogue holding books already: whatever happened in between
// (the file edited, the catalogue changed in memory, the program's own writes), the read must leave
// what a first read of the same file into an empty catalogue leaves, and say the same.
TEST(ConfigParser, AReReadGivesWhatAFirstReadOfTheSameFileGives) {
    using Change = std::function<void(ConfigFixture&)>;
    // Schedule and look lines stand between the book lines, so the books are not one unbroken
    // block. The list also covers a web address, a name outside ASCII with a backslash path, and a
    // quoted name and value.
    const std::string start = config::data_on_disk() +
                              "Add>{A}~{a.exe}\r\nAdd>{B}~{url=https://b}\r\nAdd>{書籍 C}~{C:\\c d\\c.exe}\r\n"
                              "AutoOpen>[A]~[FORMAT-A=Week:3Hour:9Min:30]\r\nAdd>{\"D\"}~{'d'}\r\n"
                              "SetToolBarColor>{\"#000000\"}\r\nAdd>{E}~{e.exe}\r\n";
    // Builds a change that replaces the first match of from in the whole file. The strings are
    // captured by value because the change runs long after edit has returned. If the text is not
    // found, the assertion leaves only this inner function, yet the test is marked as failed.
    auto edit = [&](std::string from, std::string to) -> Change {
        return [from, to](ConfigFixture& f) {
            std::string text = f.read();
            size_t at = text.find(from);
            ASSERT_NE(at, std::string::npos) << from;
            f.write(text.replace(at, from.size(), to));
        };
    };
    // Three hundred books, enough for a change in the middle to have a long unchanged run on both
    // sides.
    std::string many = config::data_on_disk();
    for (int i = 0; i < 300; ++i) many += "Add>{Book " + std::to_string(i) + "}~{path " + std::to_string(i) + "}\n";
    struct Case {
        std::string name;
        Change change;
        // Empty means that the case begins from start; the cases with many books give their own
        // text.
        std::string first = "";
    };
    // The cases fall into edits of the file, changes of the catalogue in memory alone, and the
    // program's own operations. In the case of a name given again earlier, E~{first} goes in ahead
    // of the old E line. The first of a name wins, so the re-read must switch E to first and now
    // refuse the later line, although that line itself did not change.
    const Case cases[] = {
        {"the same file", [](ConfigFixture&) {}},
        {"a book appended", edit("Add>{E}~{e.exe}\r\n", "Add>{E}~{e.exe}\r\nAdd>{F}~{f.exe}")},
        {"a book appended under a name the catalogue holds", edit("Add>{E}~{e.exe}\r\n", "Add>{E}~{e.exe}\r\nAdd>{A}~{x}")},
        {"a book appended with an empty name", edit("Add>{E}~{e.exe}\r\n", "Add>{E}~{e.exe}\r\nAdd>{}~{x}\r\nAdd>{G}~{g}")},
        {"the last book removed", edit("Add>{E}~{e.exe}\r\n", "")},
        {"the first book removed", edit("Add>{A}~{a.exe}\r\n", "")},
        {"a book in the middle removed", edit("Add>{B}~{url=https://b}\r\n", "")},
        {"two books swapped", edit("Add>{A}~{a.exe}\r\nAdd>{B}~{url=https://b}", "Add>{B}~{url=https://b}\r\nAdd>{A}~{a.exe}")},
        {"a book inserted in the middle", edit("Add>{B}~{url=https://b}\r\n", "Add>{B}~{url=https://b}\r\nAdd>{N}~{n}\r\n")},
        {"a path changed", edit("{a.exe}", "{a2.exe}")},
        {"a path that becomes a web address", edit("{a.exe}", "{url=a.exe}")},
        {"a web address that becomes a path", edit("{url=https://b}", "{https://b}")},
        {"a web address written in capitals", edit("{url=https://b}", "{URL=https://b}")},
        {"a name changed", edit("{書籍 C}", "{書籍 X}")},
        {"a name given again earlier in the file", edit("Add>{A}~{a.exe}\r\n", "Add>{E}~{first}\r\nAdd>{A}~{a.exe}\r\n")},
        {"quotation marks put around a name", edit("{A}", "{\"A\"}")},
        {"an empty path", edit("{a.exe}", "{}")},
        {"a book line broken", edit("Add>{B}~{url=https://b}", "Add>{B}~{url=https://b")},
        {"every book line removed", [](ConfigFixture& f) { f.write(config::data_on_disk()); }},
        {"line ends changed", [](ConfigFixture& f) {
             // Drops the carriage returns only. The book lines say the same as before, while the
             // bytes of the file and the position of each later line differ.
             std::string text = f.read(), lf;
             for (char c : text)
                 if (c != '\r') lf += c;
             f.write(lf);
         }},
        {"a book added in memory only", [](ConfigFixture& f) { f.catalogue.add_book_to_book_dict("M", "m.exe"); }},
        {"a book deleted in memory only", [](ConfigFixture& f) { f.catalogue.del_book_from_book_dict("B"); }},
        {"the last book deleted in memory only", [](ConfigFixture& f) { f.catalogue.del_book_from_book_dict("E"); }},
        {"a value replaced in memory only", [](ConfigFixture& f) { f.catalogue.overwrite_book_value("A", "url=x"); }},
        {"a book of an empty name stored in memory",
         [](ConfigFixture& f) { f.catalogue.books_dict.insert("", catalogue::BookKind::exec_path, "x"); }},
        {"a book of an empty name in memory and in the file", [](ConfigFixture& f) {
             // Inserting straight into the dictionary gets past the check that refuses an empty
             // name. The file line added next is refused by the parser, so the re-read must end
             // without this book even though memory and file seem to agree.
             f.catalogue.books_dict.insert("", catalogue::BookKind::exec_path, "x");
             f.config.write_new_line_to_config("Add>{}~{x}");
         }},
        {"the catalogue emptied in memory", [](ConfigFixture& f) { f.catalogue.restore_books_dict(); }},
        {"the program adds a book", [](ConfigFixture& f) { f.catalogue.add_book_full_process("F", "f.exe"); }},
        {"the program deletes a book", [](ConfigFixture& f) { f.catalogue.del_book_full_process("B"); }},
        {"the program renames a book", [](ConfigFixture& f) { f.catalogue.rename_book("A", "Z"); }},
        {"the program changes a value", [](ConfigFixture& f) {
             // Memory is changed first and the file second, so at the re-read both already hold
             // the new value.
             f.catalogue.overwrite_book_value("B", "D:\\b.exe");
             f.catalogue.replace_book_value_in_config("B", "D:\\b.exe");
         }},
        {"the program deletes every book", [](ConfigFixture& f) { f.catalogue.delete_all_book(); }},
        {"the program saves found books",
         [](ConfigFixture& f) { f.catalogue.add_books_full_process({{"F", "f.exe"}, {"A", "again"}, {"G", "url=g"}}); }},
        {"many books, unchanged", [](ConfigFixture&) {}, many},
        {"many books, one in the middle changed", edit("{path 150}", "{other}"), many},
        {"many books, more appended",
         [](ConfigFixture& f) {
             for (int i = 300; i < 340; ++i)
                 f.config.write_new_line_to_config("Add>{Book " + std::to_string(i) + "}~{p}");
         },
         many},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFixture f;
        f.write(c.first.empty() ? start : c.first);
        // The first read fills the catalogue that the re-read will find. Boxes are off because
        // only the re-read's boxes are compared.
        f.reader.config_parser(true);
        // Collected before and after the change, so names that the change removed are looked up as
        // well as those it brought in. They are copied into strings because the dictionary is
        // altered in between.
        std::vector<std::string> names;
        for (const auto& book : f.catalogue.books_dict) names.emplace_back(book.name);
        c.change(f);
        for (const auto& book : f.catalogue.books_dict) names.emplace_back(book.name);
        // Forgets any box shown by the change itself, leaving only those of the re-read to
        // compare.
        f.dialogs.calls.clear();
        // The yardstick: a second fixture with an empty catalogue, which reads the same bytes for
        // the first time.
        ConfigFixture first;
        // Look lines only override, so a value from an earlier read stays when its line is gone.
        // Where every book line is removed the SetToolBarColor line goes too, and f keeps #000000;
        // without this copy the two fixtures would differ for a reason that has nothing to do with
        // the catalogue.
        first.themes = f.themes;
        std::vector<std::string> reread_log;
        {
            testing_support::CaptureLog log;
            EXPECT_EQ(f.reader.config_parser(), shell::ParseEnd::completed);
            reread_log = log.lines();
        }

        // Takes the file as the change left it, including lines the program wrote, so both readers
        // see the same text.
        first.write(f.read());
        std::vector<std::string> first_log;
        {
            testing_support::CaptureLog log;
            EXPECT_EQ(first.reader.config_parser(), shell::ParseEnd::completed);
            first_log = log.lines();
        }
        EXPECT_EQ(f.books(), first.books());
        // Compares the whole program log in order, so a re-read may not skip the added or refused
        // lines of books it already held.
        EXPECT_EQ(reread_log, first_log);
        EXPECT_EQ(f.boxes(), first.boxes());
        EXPECT_EQ(f.reader.config_parer_logs(), first.reader.config_parer_logs());
        EXPECT_EQ(f.auto_open_list.copy(), first.auto_open_list.copy());
        EXPECT_EQ(f.themes.tool_bar_color, first.themes.tool_bar_color);
        EXPECT_EQ(f.themes.fmr_wallpaper_path, first.themes.fmr_wallpaper_path);
        // Every name met on the way is found, or not, as in the first read, with the same value.
        for (const auto& book : first.catalogue.books_dict) names.emplace_back(book.name);
        // Equal lists alone would not show a lookup that still finds a removed name or misses a
        // moved one, so each name is asked for directly. Names that are absent must be absent in
        // both.
        for (const std::string& name : names) {
            EXPECT_EQ(f.catalogue.books_dict.get(name), first.catalogue.books_dict.get(name)) << name;
            EXPECT_EQ(f.catalogue.check_if_book_exist(name), first.catalogue.check_if_book_exist(name)) << name;
        }
        // And books added now go in, or are refused, as they would after the first read.
        for (ConfigFixture* world : {&f, &first}) {
            // Each fixture gets its own capture, which is stored under the matching name before
            // the loop goes on.
            testing_support::CaptureLog log;
            // A is refused where the re-read left it in the catalogue and goes in where it is
            // gone, for example after the rename to Z. Q is a new name in each case. Both outcomes
            // must match in the log and in the list.
            world->catalogue.add_book_to_book_dict("A", "new");
            world->catalogue.add_book_to_book_dict("Q", "q");
            (world == &f ? reread_log : first_log) = log.lines();
        }
        EXPECT_EQ(reread_log, first_log);
        EXPECT_EQ(f.books(), first.books());
    }
}

TEST(ConfigParser, WarningBoxShowsTheWholeLogAfterACompletedPass) {
    ConfigFixture f;
    f.write("Add>{A}~{B}\nFoo>1");
    f.reader.config_parser();
    std::string expected = std::string(heading) + "第2行: 錯誤訊息:未知的指令Foo\n" + std::string(closing);
    // A recorded box reads kind|title|text.
    EXPECT_EQ(f.boxes(), (std::vector<std::string>{"warning|警告|" + expected}));
    EXPECT_EQ(f.reader.config_parer_logs(), expected);

    // The next parse starts its log again from the heading; a clean file shows nothing.
    f.dialogs.calls.clear();
    f.write("Add>{A}~{B}");
    f.reader.config_parser();
    // Had the log carried on from the parse before, the entry for Foo and the closing sentence
    // would still be in it.
    EXPECT_EQ(f.reader.config_parer_logs(), heading);
    EXPECT_TRUE(f.dialogs.calls.empty());

    // With no_alert the log holds the entries but not the closing sentence.
    f.write("Foo>1");
    f.reader.config_parser(true);
    EXPECT_EQ(f.reader.config_parer_logs(), std::string(heading) + "第1行: 錯誤訊息:未知的指令Foo\n");
    EXPECT_TRUE(f.dialogs.calls.empty());
}

TEST(ConfigParser, MissingFileIsCreatedFromTheTemplate) {
    ConfigFixture f;
    // A missing file counts as a completed parse, not as a failure: the template is written and
    // the parse goes on without a box.
    EXPECT_EQ(f.reader.config_parser(), shell::ParseEnd::completed);
    EXPECT_EQ(f.read(), config::data_on_disk());
    EXPECT_TRUE(f.dialogs.calls.empty());
    EXPECT_TRUE(f.books().empty());

    // The first line appended to a created file is line 18.
    f.config.write_new_line_to_config("Foo>1");
    // The number shows that the reader counts the lines of the template too, and that the new line
    // was not joined to the template's last one. A change in the template's length has to be
    // followed here.
    f.reader.config_parser(true);
    EXPECT_EQ(f.reader.config_parer_logs(), std::string(heading) + "第18行: 錯誤訊息:未知的指令Foo\n");
}

TEST(ConfigParser, AParseThatEndsEarlyLeavesCatalogueAndScheduleEmpty) {
    // The full text is spelled out, but boxes are compared by their beginning only, because a read
    // error goes on with details that differ from case to case.
    const std::string create_box =
        "error|錯誤|建立設定檔時發生錯誤! 請嘗試關閉正在操作設定檔的程式，或是檢查設定檔在建立時是否設定唯讀(Read-Only)。"
        "(在能順利讀取設定檔之前，工具將使用預設設定)";
    const std::string read_warning =
        "warning|警告|在能順利讀取設定檔之前，工具將使用預設設定而非設定檔所修改的內容!\n"
        "(請刪除工具資料夾內的 config.ini，或在設定視窗中重置設定檔)";
    struct Case {
        std::string name;
        std::function<void(ConfigFixture&)> arrange;
        shell::ParseEnd end;
        std::vector<std::string> boxes; // prefixes of the boxes shown without no_alert
    };
    // The first three files are not valid UTF-8: C0 AF is an overlong form, ED A0 80 encodes a
    // surrogate, and E6 9B stops one byte short of a three-byte character. In the first and third
    // the line before is a good Add, which still must not reach the catalogue, as a failed read
    // applies nothing.
    const Case cases[] = {
        {"overlong", [](ConfigFixture& f) { f.write("Add>{A}~{B}\n\xC0\xAF"); }, shell::ParseEnd::read_failed,
         {"error|錯誤|讀取設定檔時發生錯誤!\n", read_warning}},
        {"surrogate", [](ConfigFixture& f) { f.write("Add>{A}~{\xED\xA0\x80}"); }, shell::ParseEnd::read_failed,
         {"error|錯誤|讀取設定檔時發生錯誤!\n", read_warning}},
        {"truncated", [](ConfigFixture& f) { f.write("Add>{A}~{B}\n\xE6\x9B"); }, shell::ParseEnd::read_failed,
         {"error|錯誤|讀取設定檔時發生錯誤!\n", read_warning}},
        {"folder in the file's place", [](ConfigFixture& f) { std::filesystem::create_directory(f.path); },
         shell::ParseEnd::read_failed, {"error|錯誤|讀取設定檔時發生錯誤!\n", read_warning}},
        {"read refused",
         [](ConfigFixture& f) {
             // The file is written before the fault is set, so it exists with good content and
             // only the read is refused.
             f.write("Add>{A}~{B}");
             config::file::fail_next(config::file::Op::read, "[Errno 13] Permission denied");
         },
         shell::ParseEnd::read_failed,
         {"error|錯誤|讀取設定檔時發生錯誤!\n[Errno 13] Permission denied", read_warning}},
        {"missing and not creatable",
         [](ConfigFixture&) { config::file::fail_next(config::file::Op::write, "[Errno 30] Read-only file system"); },
         shell::ParseEnd::not_creatable, {create_box}},
    };
    for (bool no_alert : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (no_alert ? " (no_alert)" : ""));
            ConfigFixture f;
            preset_look(f.themes);
            // A successful parse first, so that there is a book, a schedule and a log text which
            // the failing parse can clear or keep.
            f.write("Add>{Old}~{x}\nAutoOpen>old");
            f.reader.config_parser(true);
            // Clears the place for arrange: a folder could not be created over the file, and the
            // case of a missing file needs none there.
            std::filesystem::remove(f.path);
            std::string old_log = f.reader.config_parer_logs();
            // Taken before the failing parse, to stand for a reader still working with the old
            // schedule while the list is emptied.
            auto old_list = f.auto_open_list.snapshot();
            c.arrange(f);
            testing_support::CaptureLog log;
            EXPECT_EQ(f.reader.config_parser(no_alert), c.end);
            EXPECT_TRUE(f.books().empty());
            EXPECT_TRUE(f.auto_open_list.copy().empty());
            EXPECT_EQ(*old_list, std::vector<std::string>{"AutoOpen>old"}); // a reader's list stays whole
            // An early end does not begin a new log text; the one of the last completed parse
            // stays.
            EXPECT_EQ(f.reader.config_parer_logs(), old_log);
            // Unlike the books and the schedule, look values are not reset, so the preset survives
            // both parses.
            EXPECT_EQ(f.themes.tool_bar_color, "tb");
            if (no_alert) {
                EXPECT_TRUE(f.dialogs.calls.empty());
            } else {
                auto boxes = f.boxes();
                // Asserted rather than expected, because the loop uses the same index for both
                // lists.
                ASSERT_EQ(boxes.size(), c.boxes.size());
                for (size_t i = 0; i < boxes.size(); ++i) EXPECT_TRUE(core::starts_with(boxes[i], c.boxes[i])) << boxes[i];
            }
            if (c.end == shell::ParseEnd::not_creatable) {
                // Even with boxes off the reason is written to the program log, as its last line.
                EXPECT_EQ(log.lines().back(), "[err]建立設定檔時發生錯誤。 [Errno 30] Read-only file system");
                EXPECT_FALSE(std::filesystem::exists(f.path));
            }
        }
    }
}


TEST(ConfigParser, WarningBoxListsTheFirstHundredErrorLinesAndTheLogKeepsThemAll) {
    // Errors of two lines each (a format message) and of one, so lines of text are not what counts.
    auto bad_file = [](int errors) {
        std::string file = "Add>{A}~{B}\n";
        for (int i = 0; i < errors; ++i) file += i % 2 ? "Foo>1\n" : "Add>{X}\n";
        return file;
    };
    auto entry = [](int i) {
        return "第" + std::to_string(i + 2) + "行: 錯誤訊息:" +
               (i % 2 ? std::string("未知的指令Foo\n")
                      : std::string("參數錯誤! 找不到分格符(括號)\n正確格式: Add>{書籍名稱}~{可執行檔路徑}\n"));
    };
    // 100 is the largest count that is listed whole, 101 the first that is cut, with one line left
    // over, and 250 leaves out 150.
    for (int errors : {100, 101, 250}) {
        SCOPED_TRACE(errors);
        ConfigFixture f;
        f.write(bad_file(errors));
        testing_support::CaptureLog log;
        EXPECT_EQ(f.reader.config_parser(), shell::ParseEnd::completed);
        // The log text must hold every entry, while first_hundred is what the box may show.
        std::string all;
        for (int i = 0; i < errors; ++i) all += entry(i);
        std::string first_hundred;
        for (int i = 0; i < std::min(errors, 100); ++i) first_hundred += entry(i);
        EXPECT_EQ(f.reader.config_parer_logs(), std::string(heading) + all + std::string(closing))
            << "the log text keeps every entry";
        // The good line is applied however many of the others are refused.
        EXPECT_EQ(f.books(), std::vector<std::string>{"A=B"});
        std::string box = std::string(heading) + first_hundred;
        if (errors > 100) box += "…另有 " + std::to_string(errors - 100) + " 行錯誤未列出(完整清單已寫入日誌)\n";
        box += closing;
        EXPECT_EQ(f.boxes(), std::vector<std::string>{"warning|警告|" + box});
        // Whatever the box leaves out is in the log.
        std::string out = log.out();
        if (errors > 100) {
            // The full list must follow this sentence directly and in one piece, which is why both
            // are searched for as a single text.
            std::string said = "[warn]設定檔共有 " + std::to_string(errors) + " 行錯誤，警告視窗只列出前 100 行，全部錯誤如下:\n";
            EXPECT_NE(out.find(said + all), std::string::npos);
        } else {
            EXPECT_EQ(out.find("第2行"), std::string::npos) << "a whole box needs no copy in the log";
        }
    }
}

TEST(ConfigParser, TheWarningBoxListsAsManyErrorLinesAsTheScreenHoldsThenTheCountOfTheRest) {
    // 250 errors, of two lines of text and of one in turn: a box of at most `room` lines of text.
    std::string file = "Add>{A}~{B}\n";
    for (int i = 0; i < 250; ++i) file += i % 2 ? "Foo>1\n" : "Add>{X}\n";
    auto entry = [](int i) {
        return "第" + std::to_string(i + 2) + "行: 錯誤訊息:" +
               (i % 2 ? std::string("未知的指令Foo\n")
                      : std::string("參數錯誤! 找不到分格符(括號)\n正確格式: Add>{書籍名稱}~{可執行檔路徑}\n"));
    };
    struct Case {
        size_t room;  // lines of text the screen holds in a box
        int listed;   // error lines the box lists
    };
    // Heading and blank line, the entries (3 lines for each pair), the count, two blank lines, the
    // closing: 6 lines around the entries.
    const Case cases[] = {{5, 0}, {6, 0}, {8, 1}, {9, 2}, {36, 20}, {37, 20}, {156, 100}, {10'000, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.room);
        testing_support::ConfigFixture f;
        f.write(file);
        std::vector<std::string> asked;
        // A second reader over the parts of the same fixture, so its boxes still arrive in f. The
        // last argument is asked whether a text fits the screen; here it counts lines against room
        // and remembers each question.
        shell::ConfigReader reader(f.config, f.catalogue, f.themes, f.auto_open_list, f.dialogs,
                                   [&](const std::string& text) {
                                       asked.push_back(text);
                                       return testing_support::lines_of(text).size() <= c.room;
                                   });
        testing_support::CaptureLog log;
        EXPECT_EQ(reader.config_parser(), shell::ParseEnd::completed);
        std::string box = std::string(heading);
        for (int i = 0; i < c.listed; ++i) box += entry(i);
        box += "…另有 " + std::to_string(250 - c.listed) + " 行錯誤未列出(完整清單已寫入日誌)\n";
        box += closing;
        EXPECT_EQ(f.boxes(), std::vector<std::string>{"warning|警告|" + box});
        // Halving the range from 0 to 100 takes about seven questions, so nine leaves a little
        // slack, while trying one entry after another could take around a hundred.
        EXPECT_LE(asked.size(), 9u) << "a few tries, not one for each line";
        // The log begins with the first entry even when the box lists none, since it carries the
        // whole list and not just the part left out.
        EXPECT_NE(log.out().find("[warn]設定檔共有 250 行錯誤，警告視窗只列出前 " + std::to_string(c.listed) +
                                 " 行，全部錯誤如下:\n" + entry(0)),
                  std::string::npos);
    }
}

TEST(ConfigParser, OddFilesEndInABoxNeverAHangOrAHugeRead) {
    const std::string read_warning =
        "warning|警告|在能順利讀取設定檔之前，工具將使用預設設定而非設定檔所修改的內容!\n"
        "(請刪除工具資料夾內的 config.ini，或在設定視窗中重置設定檔)";
    // Used by the bad-lines case below and again in the newline count at the end, so the two
    // cannot drift apart.
    const int many = 1'200'000;
    struct Case {
        std::string name;
        std::function<void(ConfigFixture&)> arrange;
        shell::ParseEnd end;
        std::string first_box; // "{}" stands for the path
    };
    std::vector<Case> cases;
    // Windows has no named pipe or device in a folder, nor a link wine could make.
    if (!testing_support::on_windows) {
        // Opening a named pipe for reading normally waits for a writer, and none comes here. The
        // type must therefore be checked before the read, or the test would hang.
        cases.push_back({"named pipe",
                         [](ConfigFixture& f) { ASSERT_TRUE(testing_support::make_named_pipe(f.path)); },
                         shell::ParseEnd::read_failed,
                         "error|錯誤|讀取設定檔時發生錯誤!\nnot a regular file (a named pipe): '{}'"});
        // This device never reaches an end, so reading until the end of the file would not stop.
        // The link also shows that the type of its target is what counts.
        cases.push_back({"link to /dev/zero",
                         [](ConfigFixture& f) { std::filesystem::create_symlink("/dev/zero", f.path); },
                         shell::ParseEnd::read_failed,
                         "error|錯誤|讀取設定檔時發生錯誤!\nnot a regular file (a character device): '{}'"});
    }
    const Case shared_cases[] = {
        {"folder", [](ConfigFixture& f) { std::filesystem::create_directory(f.path); }, shell::ParseEnd::read_failed,
         "error|錯誤|讀取設定檔時發生錯誤!\n[Errno 21] Is a directory: '{}'"},
        {"past the size limit",
         [](ConfigFixture& f) {
             f.write("Add>{A}~{B}\n");
             // One byte over the limit, the smallest size that must be refused. The limit of
             // 67108864 bytes is 64 * 1024 * 1024.
             std::filesystem::resize_file(f.path, config::file::max_config_bytes + 1); // sparse: nothing written
         },
         shell::ParseEnd::read_failed,
         "error|錯誤|讀取設定檔時發生錯誤!\nfile too large: '{}' holds more than the 67108864 bytes (64 MiB) a "
         "config.ini may have"},
        {"1.2 million bad lines",
         [&](ConfigFixture& f) {
             std::string file;
             // Each bad line is four bytes with its line feed, 4,800,000 bytes in all. That is
             // well below the size limit, so this file is read and parsed to its end.
             file.reserve(many * 4);
             for (int i = 0; i < many; ++i) file += "bad\n";
             f.write(file);
         },
         shell::ParseEnd::completed, "warning|警告|" + std::string(heading) + "第1行: 錯誤訊息:找不到設定傳遞符(又稱括號)\n"},
    };
    // Added after the cases that need pipes and links, so these run on every platform.
    cases.insert(cases.end(), std::begin(shared_cases), std::end(shared_cases));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFixture f;
        c.arrange(f);
        // symlink_status does not follow links, so for the case of the link it is the link itself
        // that must still be there afterwards.
        auto before = std::filesystem::symlink_status(f.path).type();
        testing_support::CaptureLog log;
        EXPECT_EQ(f.reader.config_parser(), c.end);
        EXPECT_EQ(std::filesystem::symlink_status(f.path).type(), before) << "the file is left as it was";
        auto boxes = f.boxes();
        ASSERT_FALSE(boxes.empty());
        std::string first_box = c.first_box;
        // The path is known only once the fixture exists, so it is filled in here. The text for
        // the bad lines has no placeholder and stays as it is.
        if (auto at = first_box.find("{}"); at != std::string::npos) first_box.replace(at, 2, f.path);
        EXPECT_TRUE(core::starts_with(boxes[0], first_box)) << boxes[0].substr(0, 500);
        if (c.end == shell::ParseEnd::read_failed) {
            // The first box was compared above and stands for itself here; the point is that the
            // read warning follows it and that no third box comes.
            EXPECT_EQ(boxes, (std::vector<std::string>{boxes[0], read_warning}));
            continue;
        }
        // The box stays small; the log text and the log keep every line.
        ASSERT_EQ(boxes.size(), 1u);
        std::vector<std::string> box_lines = testing_support::lines_of(boxes[0]);
        // 106 lines in all, the same as for a file with 101 such errors.
        ASSERT_EQ(box_lines.size(), 2u + 100u + 1u + 2u + 1u) << "heading, blank, entries, count, two blank, closing";
        EXPECT_EQ(box_lines[101], "第100行: 錯誤訊息:找不到設定傳遞符(又稱括號)");
        // 1,200,000 errors less the 100 listed.
        EXPECT_EQ(box_lines[102], "…另有 1199900 行錯誤未列出(完整清單已寫入日誌)");
        const std::string& logs = f.reader.config_parer_logs();
        // Each entry is one line here, so the sum is 2 + 1,200,000 + 2 = 1,200,004. The closing
        // sentence has no line feed after it.
        EXPECT_EQ(std::count(logs.begin(), logs.end(), '\n'), 2 + many + 2) << "heading, entries, closing";
        // The last entry has to be in the program log too; the line feeds around it make the
        // search match a whole line.
        EXPECT_NE(log.out().find("\n第1200000行: 錯誤訊息:找不到設定傳遞符(又稱括號)\n"), std::string::npos);
    }
}
