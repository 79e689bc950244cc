/*
 * Tests the book catalogue at three levels: a single value, the ordered map of books, and the
 * Catalogue calls that change the map, the config file or both. The Catalogue tests use a
 * ConfigFixture, which ties a catalogue and a reader to one temporary file. They usually write
 * that file, parse it, make a call, then compare memory, file text and log lines. Memory and file
 * are separate steps, so several tests make a file operation fail and check what each side keeps.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "config/header.hpp"
#include "support/capture_log.hpp"
#include "support/config_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::ConfigFixture;

TEST(BookValue, WebAddressRule) {
    using catalogue::BookKind;
    const std::tuple<std::string, BookKind, std::string> cases[] = {
        {"url=https://a", BookKind::url, "https://a"},
        {"URL=https://a", BookKind::url, "https://a"},
        {"uRl=https://a?next=url=b", BookKind::url, "https://a?next=url=b"},
        {"url=", BookKind::url, ""},
        {"url", BookKind::exec_path, "url"},
        {" url=x", BookKind::exec_path, " url=x"},
        {"\"C:\\a b.exe\"", BookKind::exec_path, "\"C:\\a b.exe\""},
        {"url:x", BookKind::exec_path, "url:x"},
    };
    for (const auto& [text, kind, value] : cases) {
        auto v = catalogue::BookValue::from_text(text);
        EXPECT_EQ(v.kind, kind) << text;
        EXPECT_EQ(v.text, value) << text;
        EXPECT_EQ(v.exec_path().has_value(), kind == BookKind::exec_path);
        EXPECT_EQ(v.url().has_value(), kind == BookKind::url);
    }
    // value_text puts the prefix back in lower case, however it was typed.
    EXPECT_EQ(catalogue::BookValue::from_text("URL=x").value_text(), "url=x");
}

TEST(BooksDict, KeepsInsertionOrderThroughChanges) {
    catalogue::BooksDict d;
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(d.insert("book " + std::to_string(i), catalogue::BookKind::exec_path, std::string(40, 'p')));
    // insert refuses a name already present and leaves its value alone; assign is the call that
    // replaces one.
    EXPECT_FALSE(d.insert("book 7", catalogue::BookKind::url, "x"));
    // Replacing values many times and erasing books compacts the stored text without losing any.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 2000; i += 2)
            ASSERT_TRUE(d.assign("book " + std::to_string(i), {catalogue::BookKind::url, "v" + std::to_string(round)}));
    // Erases books 1, 5, 9 and so on, 500 of the 2000, which leaves the 1500 expected below.
    for (int i = 1; i < 2000; i += 4) ASSERT_TRUE(d.erase("book " + std::to_string(i)));
    EXPECT_FALSE(d.erase("book 1"));
    ASSERT_EQ(d.size(), 1500u);
    size_t position = 0;
    // Walks the original numbers while position counts the books still there: with book 1 gone,
    // book 2 is found at position 1.
    for (int i = 0; i < 2000; ++i) {
        if (i % 4 == 1) continue;
        auto book = d.at(position++);
        ASSERT_EQ(book.name, "book " + std::to_string(i));
        // Even books were assigned in rounds 0 to 2 and so end with "v2"; the odd ones left still
        // hold their first value.
        ASSERT_EQ(book.text, i % 2 == 0 ? "v2" : std::string(40, 'p'));
        // Looking up by name must agree with reading by position, or the two views of the map have
        // drifted apart after the erasures.
        ASSERT_EQ(d.get(book.name)->text, book.text);
    }
    EXPECT_FALSE(d.contains("book 1"));
    EXPECT_FALSE(d.contains("book 5"));
    EXPECT_TRUE(d.contains("book 3"));
    d.clear();
    EXPECT_TRUE(d.empty());
    EXPECT_TRUE(d.insert("", catalogue::BookKind::exec_path, "")); // the map itself takes any text
}

// Arguments that are views of the map's own text, in calls that free that text (a value large enough
// that dropping it makes the map copy its live text into fresh blocks and free the old ones).
TEST(BooksDict, TakesViewsOfItsOwnText) {
    using catalogue::BookKind;
    const std::string big(70000, 'p');
    struct Row {
        std::string name;
        std::function<bool(catalogue::BooksDict&)> call;
        std::vector<std::string> books; // name=text, in order
    };
    // The map starts as A, Big, C, so at(1) is Big and at(2) is C. The insert row therefore takes
    // "Zed", the value of C, as the new name and Big's long text as the new value.
    const Row rows[] = {
        {"erase by its own name", [](auto& d) { return d.erase(d.at(1).name); }, {"A=a", "C=Zed"}},
        {"assign to its own name", [](auto& d) { return d.assign(d.at(1).name, {BookKind::url, "v"}); },
         {"A=a", "Big=v", "C=Zed"}},
        {"insert another book's text as name and value",
         [](auto& d) { return d.insert(d.at(2).text, BookKind::exec_path, d.at(1).text); },
         {"A=a", "Big=" + big, "C=Zed", "Zed=" + big}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        catalogue::BooksDict d;
        d.insert("A", BookKind::exec_path, "a");
        d.insert("Big", BookKind::exec_path, big);
        d.insert("C", BookKind::exec_path, "Zed");
        EXPECT_TRUE(row.call(d));
        std::vector<std::string> books;
        for (const auto& book : d) books.push_back(std::string(book.name) + "=" + std::string(book.text));
        EXPECT_EQ(books, row.books);
        // The order can be right while lookup by name is broken, so each book is also fetched by
        // its name after the change.
        for (const auto& book : d) EXPECT_EQ(d.get(book.name)->text, book.text);
    }
}

// Every call that changes the catalogue, given names and values that are views of the catalogue's own
// text: a deletion or a replaced value frees that text during the call (a value large enough that
// dropping it makes the catalogue copy its live text into fresh blocks).
TEST(Catalogue, CallsTakeNamesFromTheCatalogueItself) {
    using catalogue::Catalogue;
    const std::string big(70000, 'p');
    // Each line includes its line end, so the expected files below can be built by joining the
    // pieces.
    const std::string a = "Add>{A}~{a}\r\n", big_line = "Add>{Big}~{" + big + "}\r\n", c = "Add>{C}~{Zed}\r\n";
    struct Row {
        // The callback gets the map as const and can change it only through the catalogue, while
        // its arguments still point into the map's text.
        std::string name;
        // `d` is the catalogue's books_dict: d.at(1) is Big, d.at(2) is C (whose value is "Zed").
        std::function<bool(Catalogue&, const catalogue::BooksDict& d)> call;
        std::vector<std::string> books;
        std::string file;
    };
    // The rows show which side a call touches. The book_dict calls and overwrite_book_value leave
    // the file as it was, the config calls leave the map, and the full_process calls and
    // rename_book change both. An added line is preceded by its own "\r\n", so after a file that
    // already ends in one a blank line appears.
    const Row rows[] = {
        {"del_book_full_process", [](auto& c, auto& d) { return c.del_book_full_process(d.at(1).name); },
         {"A=a", "C=Zed"}, a + c},
        {"del_book_from_book_dict", [](auto& c, auto& d) { return c.del_book_from_book_dict(d.at(1).name); },
         {"A=a", "C=Zed"}, a + big_line + c},
        {"rename_book to another book's value",
         [](auto& c, auto& d) { return c.rename_book(d.at(1).name, d.at(2).text); },
         {"A=a", "C=Zed", "Zed=" + big}, a + c + "\r\nAdd>{Zed}~{" + big + "}"},
        {"overwrite_book_value with another book's value",
         [](auto& c, auto& d) { return c.overwrite_book_value(d.at(1).name, d.at(2).text); },
         {"A=a", "Big=Zed", "C=Zed"}, a + big_line + c},
        {"add_book_full_process", [](auto& c, auto& d) { return c.add_book_full_process(d.at(2).text, d.at(1).text); },
         {"A=a", "Big=" + big, "C=Zed", "Zed=" + big}, a + big_line + c + "\r\nAdd>{Zed}~{" + big + "}"},
        {"add_book_to_book_dict", [](auto& c, auto& d) { return c.add_book_to_book_dict(d.at(2).text, d.at(0).name); },
         {"A=a", "Big=" + big, "C=Zed", "Zed=A"}, a + big_line + c},
        {"add_book_to_config", [](auto& c, auto& d) { return c.add_book_to_config(d.at(2).text, d.at(0).text); },
         {"A=a", "Big=" + big, "C=Zed"}, a + big_line + c + "\r\nAdd>{Zed}~{a}"},
        {"del_book_from_config", [](auto& c, auto& d) { return c.del_book_from_config(d.at(1).name); },
         {"A=a", "Big=" + big, "C=Zed"}, a + c},
        {"replace_book_value_in_config",
         [](auto& c, auto& d) { return c.replace_book_value_in_config(d.at(1).name, d.at(2).text); },
         {"A=a", "Big=" + big, "C=Zed"}, a + "Add>{Big}~{Zed}\r\n" + c},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConfigFixture f;
        f.write(a + big_line + c);
        f.reader.config_parser(true);
        // The rows rely on Big being at position 1, so this is confirmed before the call.
        ASSERT_EQ(f.catalogue.books_dict.at(1).name, "Big");
        EXPECT_TRUE(row.call(f.catalogue, f.catalogue.books_dict));
        EXPECT_EQ(f.books(), row.books);
        EXPECT_EQ(f.read(), row.file);
    }
}

TEST(Catalogue, MemoryOperationsLogAndKeepOrder) {
    ConfigFixture f;
    auto& c = f.catalogue;
    testing_support::CaptureLog log;
    EXPECT_TRUE(c.add_book_to_book_dict("B", "b.exe"));
    EXPECT_TRUE(c.add_book_to_book_dict("A", "url=a"));
    EXPECT_TRUE(c.add_book_to_book_dict("b", "x"));   // names are compared exactly
    EXPECT_TRUE(c.add_book_to_book_dict("   ", "x")); // a name of blanks is valid
    EXPECT_FALSE(c.add_book_to_book_dict("B", "other"));
    EXPECT_FALSE(c.add_book_to_book_dict("", "x"));
    EXPECT_FALSE(c.add_book_to_book_dict("C", ""));
    // An overwrite keeps the book first in the order and logs nothing when it succeeds, so the
    // expected log has no line for it.
    EXPECT_TRUE(c.overwrite_book_value("B", "URL=web")); // keeps its place
    EXPECT_FALSE(c.overwrite_book_value("Z", "v"));
    EXPECT_FALSE(c.overwrite_book_value("B", ""));
    EXPECT_EQ(f.books(), (std::vector<std::string>{"B=url:web", "A=url:a", "b=x", "   =x"}));
    EXPECT_EQ(c.get_length_of_books(), 4u);
    EXPECT_TRUE(c.check_if_book_exist("b"));
    EXPECT_FALSE(c.check_if_book_exist("a"));
    // Invalid input gives two lines, a warning with the reason and then an error naming the
    // cancelled job. A duplicate or unknown name gives just the error.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[OpenBook]Book name \"B\" added to books dict!",
                               "[OpenBook]Book name \"A\" added to books dict!",
                               "[OpenBook]Book name \"b\" added to books dict!",
                               "[OpenBook]Book name \"   \" added to books dict!",
                               "[err]書籍 B 已存在，已取消加入至映射表工作",
                               "[warn]書籍名稱不能是None或空字串",
                               "[err]書籍資訊檢查不通過，已取消加入至映射表工作",
                               "[warn]書籍執行檔案路徑不能是None或空字串",
                               "[err]書籍資訊檢查不通過，已取消加入至映射表工作",
                               "[err]書籍 Z 不存在，已取消覆寫原資料工作",
                               "[warn]書籍執行檔案路徑不能是None或空字串",
                               "[err]書籍資訊檢查不通過，已取消覆寫原資料工作",
                           }));
    EXPECT_FALSE(catalogue::Catalogue::check_book_info_validity(std::nullopt, "x"));
    EXPECT_FALSE(catalogue::Catalogue::check_book_info_validity("x", std::nullopt));
    // Blanks count as content; the check refuses just missing or empty text.
    EXPECT_TRUE(catalogue::Catalogue::check_book_info_validity(" ", " "));
    EXPECT_TRUE(c.del_book_from_book_dict("A"));
    EXPECT_FALSE(c.del_book_from_book_dict("A"));
    // The selection is plain state apart from the map: it may name a book that was already
    // deleted, and restore_books_dict empties the map without resetting it.
    c.selected_book_name = "A";
    c.restore_books_dict();
    EXPECT_EQ(c.get_length_of_books(), 0u);
    EXPECT_EQ(c.selected_book_name, "A");
}

TEST(Catalogue, AddToConfigCreatesAMissingFileAndRefusesUnstorableText) {
    ConfigFixture f;
    testing_support::CaptureLog log;
    EXPECT_TRUE(f.catalogue.add_book_to_config("A", "a.exe"));
    // A missing file is first given the default content from data_on_disk, then the book's line.
    EXPECT_EQ(f.read(), config::data_on_disk() + "\r\nAdd>{A}~{a.exe}");
    // Names and paths share these limits, except that "}~{" is refused in a path alone. The
    // lengths 19 and 3 keep the zero characters inside the strings, and "\xC0\xAF" is not valid
    // UTF-8.
    const std::pair<std::string, std::string> refused[] = {
        {"A>B", "x"}, {"A", "x\ny"}, {"\"A\"", "x"}, {"A", "it's"}, {"A", "x}~{y"}, {"A\r", "x"}, {"A", "\xC0\xAF"},
        // A NUL would end the path for the system: "/bin/true" would be what runs.
        {"A", std::string("/bin/true\0notes.txt", 19)}, {std::string("A\0B", 3), "x"},
    };
    for (const auto& [name, path] : refused) EXPECT_FALSE(f.catalogue.add_book_to_config(name, path)) << name << path;
    EXPECT_FALSE(f.catalogue.add_book_to_config("", "x"));
    EXPECT_EQ(f.read(), config::data_on_disk() + "\r\nAdd>{A}~{a.exe}");
    auto lines = log.lines();
    // One line for the stored book, one for each refused pair and two for the empty name: nine
    // refused pairs make twelve lines.
    ASSERT_EQ(lines.size(), std::size(refused) + 3);
    EXPECT_EQ(lines[0], "[info]新增 A 到配置檔案");
    for (size_t i = 1; i <= std::size(refused); ++i)
        EXPECT_EQ(lines[i], "[err]書籍名稱或路徑含有無法存入設定檔的字元(換行、>、引號，或路徑中的}~{)，已取消加入至設定檔工作");
    EXPECT_EQ(lines.back(), "[err]書籍資訊檢查不通過，已取消加入至設定檔工作");

    // Everything that was stored comes back through a parse as it went in.
    const std::pair<std::string, std::string> kept[] = {{"A}~{B", "C:/x}y.exe"}, {"{n}", "url=h://a}"}, {"  ", "   "}};
    for (const auto& [name, path] : kept) EXPECT_TRUE(f.catalogue.add_book_to_config(name, path));
    f.reader.config_parser(true);
    // The name "A}~{B" comes back whole because the line is split at its last "}~{". The same text
    // inside a path would move that split, which explains why paths may not contain it.
    EXPECT_EQ(f.books(), (std::vector<std::string>{"A=a.exe", "A}~{B=C:/x}y.exe", "{n}=url:h://a}", "  =   "}));
}

TEST(Catalogue, FullProcessesTouchMemoryThenFile) {
    ConfigFixture f;
    f.write("Add>{A}~{a}\nAdd>{A}~{dup}\n");
    f.reader.config_parser(true);
    EXPECT_TRUE(f.catalogue.add_book_full_process("B", "b"));
    // The memory step refuses the duplicate before the file step runs, so the file gets a single
    // line for B.
    EXPECT_FALSE(f.catalogue.add_book_full_process("B", "again"));
    // Adding rewrites the LF ends as CRLF, including those of lines it does not otherwise change.
    EXPECT_EQ(f.read(), "Add>{A}~{a}\r\nAdd>{A}~{dup}\r\n\r\nAdd>{B}~{b}");

    EXPECT_TRUE(f.catalogue.del_book_full_process("A")); // both lines of A go
    EXPECT_FALSE(f.catalogue.del_book_full_process("A"));
    // The blank line that preceded B stays behind, and the deletion gives the last line the end it
    // lacked.
    EXPECT_EQ(f.read(), "\r\nAdd>{B}~{b}\r\n");
    EXPECT_EQ(f.books(), std::vector<std::string>{"B=b"});

    // A file step that fails leaves the memory step done.
    config::file::fail_next(config::file::Op::write, "boom");
    EXPECT_FALSE(f.catalogue.add_book_full_process("C", "c"));
    EXPECT_EQ(f.books(), (std::vector<std::string>{"B=b", "C=c"}));
    config::file::fail_next(config::file::Op::read, "boom");
    // B has left the map but its line is still in the file, because the read failed before
    // anything could be removed.
    EXPECT_FALSE(f.catalogue.del_book_full_process("B"));
    EXPECT_EQ(f.books(), std::vector<std::string>{"C=c"});
    // Parsing rebuilds the map from the file: B returns because its line was never deleted, and C
    // vanishes because it was never stored.
    f.reader.config_parser(true);
    EXPECT_EQ(f.books(), std::vector<std::string>{"B=b"});

    EXPECT_TRUE(f.catalogue.delete_all_book());
    EXPECT_TRUE(f.books().empty());
}

TEST(Catalogue, RenameMovesTheBookToTheEndOnceInMemoryAndFile) {
    // One rename with its expected result, book order, file text and log. The fault callback arms
    // a file failure, or does nothing.
    struct Case {
        std::string name;
        std::function<void()> fault;
        std::string target, new_name;
        bool result;
        std::vector<std::string> books;
        std::string file;
        std::vector<std::string> log;
    };
    // The third line, with "add" in lower case and a quoted name, is a second entry for B. Parsing
    // keeps the first value, url=b, and renaming B removes both lines.
    const std::string start = "Add>{A}~{a}\nAdd>{B}~{url=b}\nadd>{\"B\"}~{dup}\nAdd>{C}~{c}\n";
    // A rename deletes the book and adds it again, so it moves to the end. If the file step fails,
    // the old name is added back, also at the end: A, B, C becomes B, C, A, while the file keeps
    // its text down to the LF ends. Rows refused beforehand leave the order alone.
    const Case cases[] = {
        {"success", [] {}, "B", "D", true, {"A=a", "C=c", "D=url:b"},
         "Add>{A}~{a}\r\nAdd>{C}~{c}\r\n\r\nAdd>{D}~{url=b}", {"[info]新增 D 到配置檔案"}},
        {"first of three becomes last", [] {}, "A", "Z", true, {"B=url:b", "C=c", "Z=a"},
         "Add>{B}~{url=b}\r\nadd>{\"B\"}~{dup}\r\nAdd>{C}~{c}\r\n\r\nAdd>{Z}~{a}", {"[info]新增 Z 到配置檔案"}},
        {"failed write puts the old name back at the end",
         [] { config::file::fail_next(config::file::Op::rename, "boom"); }, "A", "Z", false,
         {"B=url:b", "C=c", "A=a"}, start,
         {"[err]從設定檔刪除書籍失敗。 boom", "[err]從設定檔刪除舊名稱失敗，已復原所有操作"}},
        {"failed read likewise", [] { config::file::fail_next(config::file::Op::read, "boom"); }, "B", "Z", false,
         {"A=a", "C=c", "B=url:b"}, start,
         {"[err]從設定檔刪除書籍失敗。 boom", "[err]從設定檔刪除舊名稱失敗，已復原所有操作"}},
        {"unknown book", [] {}, "Q", "Z", false, {"A=a", "B=url:b", "C=c"}, start,
         {"[err]指定書籍不存在，已取消修改名稱工作"}},
        {"empty old name", [] {}, "", "Z", false, {"A=a", "B=url:b", "C=c"}, start,
         {"[warn]書籍名稱不能是None或空字串", "[err]書籍資訊檢查不通過，已取消修改名稱工作"}},
        {"taken new name", [] {}, "A", "C", false, {"A=a", "B=url:b", "C=c"}, start,
         {"[err]書籍 C 已存在，已取消修改名稱工作"}},
        {"unstorable new name", [] {}, "A", "Z>", false, {"A=a", "B=url:b", "C=c"}, start,
         {"[err]新名稱或書籍路徑含有無法存入設定檔的字元(換行、>、引號，或路徑中的}~{)，已取消修改名稱工作"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFixture f;
        f.write(start);
        f.reader.config_parser(true);
        // Armed after the parse, which reads the file too and could use up the fault meant for the
        // rename. The log capture also starts late, leaving out what the parse prints.
        c.fault();
        testing_support::CaptureLog log;
        EXPECT_EQ(f.catalogue.rename_book(c.target, c.new_name), c.result);
        EXPECT_EQ(f.books(), c.books);
        EXPECT_EQ(f.read(), c.file);
        EXPECT_EQ(log.lines(), c.log);
        // Reparsing is compared for successful renames only: after a rollback the map order
        // differs from the file, and a parse would bring back the file's order.
        if (c.result) {
            // A web book is still a web book after the next parse.
            f.reader.config_parser(true);
            EXPECT_EQ(f.books(), c.books);
        }
    }
}

TEST(Catalogue, BatchAddMatchesSingleAdds) {
    using Books = std::vector<catalogue::Catalogue::Book>;
    // Mixes books that can be stored with a repeated name, an empty name, an empty path and a name
    // with a quote, which the file cannot hold. The batch must treat each one as a single add
    // would.
    const Books books = {{"game", "C:/a/game.exe"}, {"Old", "C:/o.exe"},   {"", "C:/x.exe"},
                         {"game (1)", "C:/b/game.exe"}, {"q\"", "C:/q.exe"}, {"web", "url=https://w"},
                         {"game", "C:/c/game.exe"}, {"e", ""}};
    struct Case {
        std::string name;
        std::optional<std::string> start; // no value: missing file
        bool folder = false;              // a folder in the file's place
    };
    const Case cases[] = {
        {"existing file with LF ends", "# c\nAdd>{Old}~{C:/old.exe}\n"},
        {"missing file", std::nullopt},
        {"unreadable", std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFixture single, batch;
        // Both fixtures get the same starting state in their own folders, one for single adds and
        // one for the batch.
        for (ConfigFixture* f : {&single, &batch}) {
            if (c.start) f->write(*c.start);
            // With a folder where the file should be, file access fails for both ways of adding.
            if (c.folder) fs::create_directory(f->path);
        }
        Books single_failures;
        testing_support::CaptureLog single_log_capture;
        for (const auto& [name, path] : books)
            if (!single.catalogue.add_book_full_process(name, path)) single_failures.push_back({name, path});
        // Error texts name each fixture's own folder.
        auto lines = [](const testing_support::CaptureLog& log, const ConfigFixture& f) {
            std::string text = log.out();
            // Replaces each mention of the fixture's folder, so that error texts from two
            // different folders compare equal.
            for (size_t at; (at = text.find(f.dir.str())) != std::string::npos;) text.replace(at, f.dir.str().size(), "<dir>");
            return text;
        };
        // Taken before the batch runs, so it holds the output of the single adds alone.
        std::string single_log = lines(single_log_capture, single);
        testing_support::CaptureLog batch_log;
        Books batch_failures = batch.catalogue.add_books_full_process(books);
        // The logs are compared as one text, so the batch must also print its messages in the
        // order the single adds do.
        EXPECT_EQ(lines(batch_log, batch), single_log);
        EXPECT_EQ(batch_failures, single_failures);
        EXPECT_EQ(batch.books(), single.books());
        if (!c.folder) {
            EXPECT_EQ(batch.read(), single.read());
        }
    }
    // A failed write refuses every book it would have stored; memory keeps them.
    ConfigFixture f;
    f.write("Add>{Old}~{o}");
    // The fault is armed once, yet A and C both report it, so the two share one attempt to write
    // the file.
    config::file::fail_next(config::file::Op::write, "boom");
    testing_support::CaptureLog log;
    Books failures = f.catalogue.add_books_full_process({{"A", "a"}, {"B", ""}, {"C", "c"}});
    // Failures keep the order of the input, with B, refused for its empty path, between the two
    // lost to the write.
    EXPECT_EQ(failures, (Books{{"A", "a"}, {"B", ""}, {"C", "c"}}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "[OpenBook]Book name \"A\" added to books dict!",
                               "[err]更新設定檔時發生錯誤。 boom",
                               "[warn]書籍執行檔案路徑不能是None或空字串",
                               "[err]書籍資訊檢查不通過，已取消加入至映射表工作",
                               "[OpenBook]Book name \"C\" added to books dict!",
                               "[err]更新設定檔時發生錯誤。 boom",
                           }));
    EXPECT_EQ(f.read(), "Add>{Old}~{o}");
    // Old is missing here because the file was never parsed in this test; memory holds just what
    // the batch added.
    EXPECT_EQ(f.books(), (std::vector<std::string>{"A=a", "C=c"}));
}
