/*
 * Drives the window that opens books and the window that manages them through their widgets, and
 * checks what comes out: rows, labels, boxes, launches, log lines and config.ini. A test prepares
 * files in its run's folder, starts the application with AppRun::run and works inside the
 * callback, where the windows and their widgets can be reached. Boxes and launches go to fakes
 * that record them in order, so many checks rest on an index into those records. Scripted answers,
 * launch results and write faults must be set before the button press that uses them. The managing
 * tests share a fixture that starts with three books.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "catalogue/edit_book.hpp"
#include "catalogue/open_book.hpp"
#include "config/file.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/capture_log.hpp"
#include "ui/rounded.hpp"

using testing_support::AppRun;
using testing_support::pump_until;
using testing_support::read_bytes;
using testing_support::write_bytes;
using Kind = platform::FakeLauncher::Kind;

namespace {

// Puts the marker line first, so a test gives only the lines that follow it. They are appended as
// they are, so each must bring its own CRLF, except that the last may go without.
std::string config_with(const std::string& lines) {
    return "###Vellumry工具專用設定檔###\r\n" + lines;
}

// Acts as a user's click would. Setting the selection by command adds to what is selected and
// raises no <<ListboxSelect>>, so the old selection is cleared first and the event generated by
// hand; without it the handlers bound to the event would not run.
void select_row(ui::Host& host, const std::string& listbox, int row) {
    host.call({listbox, "selection", "clear", 0, "end"});
    host.call({listbox, "selection", "set", row});
    host.call({"event", "generate", listbox, "<<ListboxSelect>>"});
    host.update();
}

// Reads the rows from the widget itself, not from the catalogue, so it shows what the user sees
// even where the two differ. An empty listbox gives an empty vector.
std::vector<std::string> rows_of(ui::Host& host, const std::string& listbox) {
    std::vector<std::string> out;
    for (const ui::Obj& o : host.call({listbox, "get", 0, "end"}).elements()) out.push_back(o.str());
    return out;
}

std::string label(ui::Host& host, const std::string& widget) { return host.str({widget, "cget", "-text"}); }

} // namespace

TEST(OpenBookWindow, ListsTheBooksFreshlyReadAndShortensTheSelectedName) {
    AppRun r;
    // The names have three, six and seven characters, to test both sides of the length at which
    // the label starts to shorten.
    write_bytes(r.folder / "config.ini",
                config_with("Add>{第一本}~{a.txt}\r\nAdd>{六個字的書名}~{b.txt}\r\nAdd>{七個字的長書名}~{url=x}\r\n"));
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        auto& ob = app.OpenBook();
        // Three books are already in the file, yet the label says 0, because the list is filled
        // when the window is shown.
        EXPECT_EQ(label(h, ob.length_of_books_info), "書籍數量 0") << "before any showing";
        // A book added by hand is listed at the next showing, without a refresh.
        write_bytes(r.folder / "config.ini", read_bytes(r.folder / "config.ini") + "Add>{手寫}~{c.txt}");
        app.btn_list()[0]->invoke();
        EXPECT_TRUE(pump_until(h, [&] { return h.str({"wm", "state", ob.window}) == "normal"; }));
        h.update(); // mapped: events can be generated on its widgets
        // The line added by hand has no line end and still counts as a book, which makes 3 + 1 = 4
        // rows.
        EXPECT_EQ(rows_of(h, ob.listbox), (std::vector<std::string>{"第一本", "六個字的書名", "七個字的長書名", "手寫"}));
        EXPECT_EQ(label(h, ob.length_of_books_info), "書籍數量 4");
        EXPECT_EQ(label(h, ob.now_selected_message), "尚未選擇書籍");
        // Six characters are shown whole. The next row has seven: the label keeps the first six
        // and puts "..." for the rest, while the listbox row stays unshortened.
        select_row(h, ob.listbox, 1);
        EXPECT_EQ(label(h, ob.now_selected_message), "目前已選擇:\n 六個字的書名");
        select_row(h, ob.listbox, 2);
        EXPECT_EQ(label(h, ob.now_selected_message), "目前已選擇:\n 七個字的長書...");
        EXPECT_FALSE(ob.selected_book_name) << "selecting a row never chooses the book to open";

        // Closing withdraws the window and does not destroy it, so the same widgets come back at
        // the next showing. The old selection and its message must therefore be reset when it is
        // shown again.
        ob.safe_close();
        EXPECT_EQ(h.str({"wm", "state", ob.window}), "withdrawn");
        ob.open_book_main_window();
        EXPECT_EQ(label(h, ob.now_selected_message), "尚未選擇書籍");
        EXPECT_EQ(h.call({ob.listbox, "curselection"}).elements().size(), 0u);
    });
}

// No book is written here, so the window comes up with nothing to choose from. Its button can
// still be invoked and must answer with an error.
TEST(OpenBookWindow, EmptyCatalogueClosesTheSelection) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        auto& ob = app.OpenBook();
        ob.open_book_main_window();
        EXPECT_EQ(label(h, ob.now_selected_message), "選擇框已關閉");
        h.call({ob.btn, "invoke"});
    });
    // A single box means that the empty catalogue is noticed before the "opening" notice, which
    // would otherwise have been recorded first.
    ASSERT_EQ(r.dialogs->calls.size(), 1u);
    EXPECT_EQ(r.dialogs->calls[0].title, "錯誤");
    EXPECT_EQ(r.dialogs->calls[0].text, "無可用書籍。");
    EXPECT_TRUE(r.launcher.calls.empty());
}

// Takes one book through each way of opening: program, file, web address and a file that is not
// there. Row order is call order, so row n matches launcher call n.
TEST(OpenBookWindow, OpensProgramsFilesAndAddressesAfterTheNotice) {
    AppRun r;
    // The capitals in tool.EXE, and in URL= below, show that neither the extension nor the prefix
    // is matched by case. Otherwise the program would go to open_path and the address would not be
    // taken as one.
    write_bytes(r.folder / "tool.EXE", "MZ");
    write_bytes(r.folder / "doc.txt", "text");
    write_bytes(r.folder / "config.ini",
                config_with("Add>{程式}~{tool.EXE}\r\nAdd>{文件}~{doc.txt}\r\nAdd>{網頁}~{URL=www.example.com}\r\n"
                            "Add>{不見了}~{gone.txt}\r\n"));
    testing_support::CaptureLog log;
    // The results are used up in call order, so the failure meets the fourth book, gone.txt.
    r.launcher.results = {platform::LaunchResult::success(), platform::LaunchResult::success(),
                          platform::LaunchResult::success(),
                          platform::LaunchResult::failure("[Errno 2] No such file or directory")};
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        auto& ob = app.OpenBook();
        ob.open_book_main_window();
        for (int row = 0; row < 4; ++row) {
            select_row(h, ob.listbox, row);
            h.call({ob.btn, "invoke"});
        }
    });
    ASSERT_EQ(r.launcher.calls.size(), 4u);
    EXPECT_EQ(r.launcher.calls[0], (platform::FakeLauncher::Call{Kind::start_program, "tool.EXE"}));
    EXPECT_EQ(r.launcher.calls[1], (platform::FakeLauncher::Call{Kind::open_path, "doc.txt"}));
    // The launcher gets the address without its URL= prefix.
    EXPECT_EQ(r.launcher.calls[2], (platform::FakeLauncher::Call{Kind::open_url, "www.example.com"}));
    EXPECT_EQ(r.launcher.calls[3], (platform::FakeLauncher::Call{Kind::open_path, "gone.txt"}));
    // A notice before every opening, then the failure of the last one.
    std::vector<std::string> kinds;
    for (auto& c : r.dialogs->calls) kinds.push_back(c.kind);
    EXPECT_EQ(kinds, (std::vector<std::string>{"timed:info:800", "timed:info:800", "timed:info:800", "timed:info:800",
                                               "error"}));
    EXPECT_EQ(r.dialogs->calls[0].text, "正在打開書籍...");
    EXPECT_EQ(r.dialogs->calls[0].title, "準備中");
    // Index 4 is the error: indexes 0 to 3 are the notices of the four openings.
    EXPECT_EQ(r.dialogs->calls[4].text,
              "指定的書籍/程式無法打開，錯誤代碼:\n[Errno 2] No such file or directory\n執行檔案路徑: gone.txt");
    std::string out = log.out();
    size_t exec = out.find("[OpenBook]Exec info : gone.txt\n");
    size_t not_program = out.find("[OpenBook]檔案 gone.txt 似乎不是可執行檔案。 正在使用替代方法開啟...\n");
    size_t failure = out.find(
        "[err] OpenBook>指定的書籍/程式無法打開，錯誤代碼:\n[Errno 2] No such file or directory\n執行檔案路徑: gone.txt\n");
    EXPECT_TRUE(exec < not_program && not_program < failure) << out;
}

// A web address that cannot be opened is treated differently from a file: the failure goes to the
// log alone, while a file's failure is both logged and shown in an error box.
TEST(OpenBookWindow, AWebBookWhoseBrowserCannotStartIsLoggedOnceWithoutABox) {
    AppRun r;
    write_bytes(r.folder / "config.ini", config_with("Add>{網頁}~{url=www.example.com}\r\n"));
    r.launcher.results = {platform::LaunchResult::failure("[Errno 2] No such file or directory: 'xdg-open'")};
    testing_support::CaptureLog log;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        auto& ob = app.OpenBook();
        ob.open_book_main_window();
        select_row(app.host(), ob.listbox, 0);
        app.host().call({ob.btn, "invoke"});
    });
    ASSERT_EQ(r.launcher.calls.size(), 1u);
    EXPECT_EQ(r.launcher.calls[0], (platform::FakeLauncher::Call{Kind::open_url, "www.example.com"}));
    ASSERT_EQ(r.dialogs->calls.size(), 1u) << "the notice only";
    EXPECT_EQ(r.dialogs->calls[0].kind, "timed:info:800");
    std::vector<std::string> errors;
    for (const auto& line : log.lines())
        if (line.find("[err]") != std::string::npos) errors.push_back(line);
    // Comparing the whole list, not searching for the line, is what proves that the error was
    // logged once.
    EXPECT_EQ(errors, (std::vector<std::string>{"[err] OpenBook>無法打開網頁 www.example.com，錯誤代碼: [Errno 2] No "
                                                "such file or directory: 'xdg-open'"}));
}

// Sets the chosen name directly and bypasses the listbox, to reach two states: a name that is not
// in the catalogue, and no name at all. Both must end in the same message.
TEST(OpenBookWindow, ABookMissingSinceItWasSelectedIsReported) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        app.OpenBook().selected_book_name = "no such book";
        app.OpenBook().start_open_book();
        app.OpenBook().selected_book_name.reset();
        app.OpenBook().start_open_book();
    });
    // Two openings with a notice and an error each make four boxes, so the errors are at indexes 1
    // and 3.
    ASSERT_EQ(r.dialogs->calls.size(), 4u);
    EXPECT_EQ(r.dialogs->calls[1].text, "無法打開書籍! (找不到指定的開啟方式)");
    EXPECT_EQ(r.dialogs->calls[3].text, "無法打開書籍! (找不到指定的開啟方式)");
}

TEST(OpenBookWindow, AnOpeningDuringTheNoticeOpensEachBookOnce) {
    AppRun r;
    write_bytes(r.folder / "config.ini", config_with("Add>{A}~{url=a.example}\r\nAdd>{B}~{url=b.example}\r\n"));
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        auto& ob = app.OpenBook();
        // The window is never shown in this test, so the catalogue is loaded from config.ini
        // explicitly.
        app.config_parser(true);
        // Opening B shows a notice too, which calls the hook again; without this flag the hook
        // would start openings of B without end.
        bool nested = false;
        // A scheduled opening of B arrives while the notice for A is shown.
        r.fake.during = [&](const ui::FakeDialogs::Call& c) {
            // rfind with position 0 is a prefix test: "timed:info:800" passes and "error" does
            // not.
            if (nested || c.kind.rfind("timed:", 0) != 0) return;
            nested = true;
            ob.selected_book_name = "B";
            ob.start_open_book();
        };
        ob.selected_book_name = "A";
        ob.start_open_book();
    });
    ASSERT_EQ(r.launcher.calls.size(), 2u);
    // B comes first because its whole opening runs inside A's notice. A must still follow,
    // although selected_book_name was set to B meanwhile: an opening has to hold on to the name it
    // started with and not read the field again after the notice.
    EXPECT_EQ(r.launcher.calls[0].target, "b.example");
    EXPECT_EQ(r.launcher.calls[1].target, "a.example");
}

// Starts each test with a fresh run and the books A (a path), B (an address) and C (a relative
// file), in that order. Row numbers in the tests count from this start: row 0 is A, row 1 is B,
// row 2 is C.
class ManageBooks : public ::testing::Test {
protected:
    AppRun r;
    catalogue::EditBookWindow* window = nullptr;

    void SetUp() override {
        write_bytes(r.folder / "config.ini",
                    config_with("Add>{A}~{/books/a.txt}\r\nAdd>{B}~{url=www.b.example}\r\nAdd>{C}~{c.txt}\r\n"));
    }
    // Replaces the content of a text box. Index 1.0 is the first line, column 0; without the
    // delete, the new text would land in front of the old.
    void type(ui::Host& h, const std::string& box, const std::string& text) {
        h.call({box, "delete", "1.0", "end"});
        h.call({box, "insert", "1.0", text});
    }
    // Reads the file again at each call, so a comparison is with what is on disk and not with the
    // catalogue in memory.
    std::string config() { return read_bytes(r.folder / "config.ini"); }
    // Runs the body inside the application with a managing window already open. Anything that
    // touches widgets belongs in the body, since the run is over when this returns.
    void with_window(const std::function<void(shell::Vellumry&, ui::Host&, catalogue::EditBookWindow&)>& body) {
        r.run({"--no-background"}, [&](shell::Vellumry& app) {
            window = &app.edit_book();
            body(app, app.host(), *window);
        });
    }
};

TEST_F(ManageBooks, RowsShowNamesAndValuesInCatalogueOrder) {
    with_window([&](shell::Vellumry& app, ui::Host& h, catalogue::EditBookWindow& w) {
        // Counts the root's children whose path starts with .edit_book; each match adds 1 to n.
        auto windows = [&] {
            int n = 0;
            for (const ui::Obj& c : h.call({"winfo", "children", "."}).elements()) n += c.str().rfind(".edit_book", 0) == 0;
            return n;
        };
        app.btn_list()[1]->invoke();
        // One window comes from with_window and one from the button press.
        EXPECT_EQ(windows(), 2) << "each press opens a window of its own";
        // A row is "name > value", and an address is shown without its url= prefix.
        EXPECT_EQ(rows_of(h, w.listbox),
                  (std::vector<std::string>{"A > /books/a.txt", "B > www.b.example", "C > c.txt"}));
        EXPECT_EQ(h.str({"wm", "title", w.edit_book_view}), "管理書籍");
    });
}

TEST_F(ManageBooks, AddAppendsTheLineAndTheRowAndRefusesWhatCannotBeStored) {
    with_window([&](shell::Vellumry& app, ui::Host& h, catalogue::EditBookWindow& w) {
        type(h, w.add_book_name, "D");
        type(h, w.add_book_executable_path, "URL=www.d.example");
        h.call({w.add_btn, "invoke"});
        EXPECT_EQ(rows_of(h, w.listbox).back(), "D > www.d.example");
        // The file keeps the prefix just as it was typed, while the row above leaves it out.
        EXPECT_NE(config().find("Add>{D}~{URL=www.d.example}"), std::string::npos);
        EXPECT_EQ(h.str({w.add_book_name, "get", "1.0", "end-1c"}), "D") << "the boxes keep their text";
        EXPECT_EQ(r.dialogs->calls.size(), 0u);

        // The box keeps its first line and tells why on a line of its own.
        std::string before = config();
        const std::string failed = "加入書籍失敗! 請檢察是否已輸入書籍名稱和執行檔路徑。\n";
        const std::string unstorable = failed + "書籍名稱或路徑含有無法存入設定檔的字元(換行、>、引號，或路徑中的}~{)";
        struct Refused {
            std::string name, path, box;
            bool full_disk = false;
        };
        // Each unstorable text would break the form Add>{name}~{value} or its line. With
        // /books/a}~{b.exe, for example, the line would hold two separators and could be split in
        // the wrong place. The last case is storable, but its write fails, so the reason in the
        // box is the system's error.
        const Refused refused[] = {
            {"two\nlines", "x.txt", unstorable},
            {"a>b", "x.txt", unstorable},
            {"", "x.txt", failed + "書籍名稱不能是None或空字串"},
            {"quote\"d", "x.txt", unstorable},
            {"E", "/books/a}~{b.exe", unstorable},
            {"F", "/books/f.exe",
             failed + "更新設定檔時發生錯誤。 [Errno 28] No space left on device: '" + testing_support::utf8(r.folder / "config.ini") + "'",
             true},
        };
        for (const Refused& c : refused) {
            SCOPED_TRACE(c.name + " " + c.path);
            type(h, w.add_book_name, c.name);
            type(h, w.add_book_executable_path, c.path);
            // The fault is set right before the press, so that it strikes the write this press
            // causes.
            if (c.full_disk)
                config::file::fail_next(config::file::Op::write,
                                        "[Errno 28] No space left on device: '" + testing_support::utf8(r.folder / "config.ini") + "'");
            h.call({w.add_btn, "invoke"});
            // A fault that was not used up must not reach a later case.
            config::file::clear_faults();
            ASSERT_FALSE(r.dialogs->calls.empty());
            EXPECT_EQ(r.dialogs->calls.back().kind + "|" + r.dialogs->calls.back().text, "error|" + c.box);
        }
        EXPECT_EQ(config(), before);
        // The three books of the fixture and D; no refused entry left a row, not even the one
        // whose write failed.
        EXPECT_EQ(rows_of(h, w.listbox).size(), 4u);
        EXPECT_FALSE(app.catalogue().check_if_book_exist(" D")) << "names are taken as typed";
    });
}

TEST_F(ManageBooks, ReplacePersistsTheNewValueAndMovesItsOwnRow) {
    with_window([&](shell::Vellumry& app, ui::Host& h, catalogue::EditBookWindow& w) {
        select_row(h, w.listbox, 2); // another book's row is selected: it must stay
        type(h, w.add_book_name, "A");
        type(h, w.add_book_executable_path, "/books/new.txt");
        // Answers yes to the question whether the existing book should be replaced. The question
        // is box 0 and the outcome box 1.
        r.fake.answers = {true};
        h.call({w.add_btn, "invoke"});
        EXPECT_EQ(r.dialogs->calls.at(0).kind, "yes_no");
        EXPECT_EQ(r.dialogs->calls.at(1).text, "更新成功!\n");
        // A replaced book goes to the end: A, B, C becomes B, C, A.
        EXPECT_EQ(rows_of(h, w.listbox),
                  (std::vector<std::string>{"B > www.b.example", "C > c.txt", "A > /books/new.txt"}));
        // Reads the file again, so that the next check sees the stored value and not the one left
        // in memory.
        app.config_parser(true);
        EXPECT_EQ(app.catalogue().books_dict.get("A")->exec_path(), "/books/new.txt") << "the file keeps the new value";

        // The name box still holds A, so the question comes again and needs an answer of its own
        // before the new value is refused.
        r.fake.answers = {true};
        type(h, w.add_book_executable_path, "two\nlines");
        h.call({w.add_btn, "invoke"});
        EXPECT_EQ(r.dialogs->calls.back().kind, "error");
        EXPECT_EQ(app.catalogue().books_dict.get("A")->exec_path(), "/books/new.txt");
    });
}

TEST_F(ManageBooks, RenameAndDeleteActOnTheBookTheRowNamesEvenAfterTheCatalogueChanged) {
    with_window([&](shell::Vellumry& app, ui::Host& h, catalogue::EditBookWindow& w) {
        select_row(h, w.listbox, 1); // B
        // Elsewhere (another window), A goes: positions in the catalogue shift.
        ASSERT_TRUE(app.catalogue().del_book_full_process("A"));
        // With A gone, B has moved to position 0 and C to position 1. The selected row is still 1,
        // so a delete that went by position would remove C; the row has to lead to its book by
        // name.
        h.call({w.delete_btn, "invoke"});
        EXPECT_FALSE(app.catalogue().check_if_book_exist("B"));
        EXPECT_TRUE(app.catalogue().check_if_book_exist("C"));
        EXPECT_EQ(config().find("{B}"), std::string::npos);
        EXPECT_NE(config().find("Add>{C}~{c.txt}"), std::string::npos);
        // The row of A stays, because a deletion made elsewhere does not refresh this window's
        // list.
        EXPECT_EQ(rows_of(h, w.listbox), (std::vector<std::string>{"A > /books/a.txt", "C > c.txt"}));

        // The row of A stands for a book that is gone: not found, nothing else happens.
        select_row(h, w.listbox, 0);
        h.call({w.rename_btn, "invoke"});
        EXPECT_EQ(r.dialogs->calls.back().text, "尚未選取書籍!");

        select_row(h, w.listbox, 1); // C
        r.fake.inputs = {"Z"};
        h.call({w.rename_btn, "invoke"});
        EXPECT_EQ(r.dialogs->calls.back().text, "修改成功!");
        // The renamed book is still in the last row here, as C was already last.
        EXPECT_EQ(rows_of(h, w.listbox), (std::vector<std::string>{"A > /books/a.txt", "Z > c.txt"}));
        EXPECT_TRUE(app.catalogue().check_if_book_exist("Z"));
        EXPECT_NE(config().find("Add>{Z}~{c.txt}"), std::string::npos);

        select_row(h, w.listbox, 1);
        // An empty name, a name already taken (by the book itself) and one with a line break. The
        // row is selected once, before the loop, so a refusal must keep the selection; otherwise
        // the next press would bring the "nothing selected" warning and not an error.
        for (const char* bad : {"", "Z", "new\nline"}) {
            r.fake.inputs = {bad};
            h.call({w.rename_btn, "invoke"});
            EXPECT_EQ(r.dialogs->calls.back().kind, "error") << bad;
        }
        EXPECT_NE(config().find("Add>{Z}~{c.txt}"), std::string::npos) << "a refused rename loses nothing";
    });
}

// Follows the order of the rows through a chain of changes: A B C, replace A gives B C A, add D
// gives B C A D, rename C to Y gives B A D Y, delete A gives B D Y, rename Y to X gives B D X.
// Rows and books must stay paired at each step, or a later step would hit the wrong book.
TEST_F(ManageBooks, EachRowStandsForItsBookThroughAddReplaceRenameAndDelete) {
    with_window([&](shell::Vellumry& app, ui::Host& h, catalogue::EditBookWindow& w) {
        type(h, w.add_book_name, "A");
        type(h, w.add_book_executable_path, "/books/new.txt");
        r.fake.answers = {true};
        h.call({w.add_btn, "invoke"}); // A moves to the end
        type(h, w.add_book_name, "D");
        type(h, w.add_book_executable_path, "d.txt");
        h.call({w.add_btn, "invoke"});
        select_row(h, w.listbox, 1); // C
        r.fake.inputs = {"Y"};
        h.call({w.rename_btn, "invoke"});
        EXPECT_EQ(rows_of(h, w.listbox),
                  (std::vector<std::string>{"B > www.b.example", "A > /books/new.txt", "D > d.txt", "Y > c.txt"}));
        select_row(h, w.listbox, 1); // A
        h.call({w.delete_btn, "invoke"});
        EXPECT_FALSE(app.catalogue().check_if_book_exist("A"));
        EXPECT_EQ(config().find("{A}"), std::string::npos);
        select_row(h, w.listbox, 2); // Y
        r.fake.inputs = {"X"};
        h.call({w.rename_btn, "invoke"});
        EXPECT_EQ(r.dialogs->calls.back().text, "修改成功!");
        EXPECT_EQ(rows_of(h, w.listbox), (std::vector<std::string>{"B > www.b.example", "D > d.txt", "X > c.txt"}));
        // Whatever ties rows to books must start afresh as well: E, added afterwards, is row 0 and
        // has to be found there for its deletion.
        h.call({w.delete_all_btn, "invoke"});
        EXPECT_EQ(rows_of(h, w.listbox), std::vector<std::string>{});
        type(h, w.add_book_name, "E");
        type(h, w.add_book_executable_path, "e.txt");
        h.call({w.add_btn, "invoke"});
        select_row(h, w.listbox, 0);
        h.call({w.delete_btn, "invoke"});
        EXPECT_EQ(app.catalogue().get_length_of_books(), 0u);
        EXPECT_TRUE(rows_of(h, w.listbox).empty());
    });
}

TEST_F(ManageBooks, DeleteAllEmptiesListCatalogueAndBookLines) {
    with_window([&](shell::Vellumry& app, ui::Host& h, catalogue::EditBookWindow& w) {
        h.call({w.delete_all_btn, "invoke"});
        EXPECT_TRUE(rows_of(h, w.listbox).empty());
        EXPECT_EQ(app.catalogue().get_length_of_books(), 0u);
        // Each book line starts with Add>, so none may be left.
        EXPECT_EQ(config().find("Add>"), std::string::npos);
        EXPECT_EQ(r.dialogs->calls.back().text, "刪除所有書籍成功!");
    });
}

TEST_F(ManageBooks, AFailedDeleteKeepsTheBookEverywhereAndSaysSo) {
    with_window([&](shell::Vellumry& app, ui::Host& h, catalogue::EditBookWindow& w) {
        std::string before = config();
        select_row(h, w.listbox, 0);
        // The catalogue, the list and the file must all keep the book when the write fails;
        // changing the first two before the write succeeded would break this.
        config::file::fail_next(config::file::Op::write, "[Errno 28] No space left on device");
        h.call({w.delete_btn, "invoke"});
        EXPECT_EQ(r.dialogs->calls.back().kind, "error");
        EXPECT_TRUE(app.catalogue().check_if_book_exist("A"));
        EXPECT_EQ(rows_of(h, w.listbox).size(), 3u);
        EXPECT_EQ(config(), before);
    });
}

// Destroying the window while one of its boxes is up (its close button, the tray's quit or the
// loopback's "stop" do that) ends the flow at that box: no further box, and the catalogue and
// config.ini stay as the flow had left them when the box came up.
TEST_F(ManageBooks, AFlowEndsAtTheBoxDuringWhichItsWindowIsDestroyed) {
    using Window = catalogue::EditBookWindow;
    // One flow, cut short at one of its boxes. The same flow appears several times with a
    // different box to die in.
    struct Row {
        std::string name;
        // A pointer to the member that holds the button's widget path. Each row opens a new
        // window, so the path itself is known only then and is read with w.*row.button.
        std::string Window::*button;
        std::function<void(ui::Host&, Window&)> arrange; // selection, typed text, answers, faults
        size_t box;                                      // the box (0: the first) the window dies in
        std::string box_shown;                           // its kind and text
        bool whole_application = false;                  // the root window goes, and the window with it
    };
    auto fill = [this](const std::string& name, const std::string& path) {
        // Captures copies, because the function runs long after the temporary strings passed to
        // fill are gone. The queued yes is used only if the name exists already; "a>b" is refused
        // without a question.
        return [this, name, path](ui::Host& h, Window& w) {
            type(h, w.add_book_name, name);
            type(h, w.add_book_executable_path, path);
            r.fake.answers = {true};
        };
    };
    // The queued name is used by the rename flows only; for a deletion it stays in the queue and
    // is removed at the end of the row.
    auto pick = [this](int row, std::string new_name) {
        return [this, row, new_name](ui::Host& h, Window& w) {
            select_row(h, w.listbox, row);
            r.fake.inputs = {new_name};
        };
    };
    // Wraps another arrangement and sets the fault last, so that it is waiting for the first write
    // of the flow itself.
    auto failing_write = [](auto arrange) {
        return [arrange](ui::Host& h, Window& w) {
            arrange(h, w);
            config::file::fail_next(config::file::Op::write, "[Errno 28] No space left on device");
        };
    };
    auto nothing = [](ui::Host&, Window&) {};
    const std::string add_failed = "error|加入書籍失敗! 請檢察是否已輸入書籍名稱和執行檔路徑。\n"
                                   "書籍名稱或路徑含有無法存入設定檔的字元(換行、>、引號，或路徑中的}~{)";
    // A replacement asks first (box 0) and reports second (box 1), and a rename asks for the name
    // first in the same way. The other flows have a single box, so theirs is 0.
    const Row rows[] = {
        {"add, refused", &Window::add_btn, fill("a>b", "x.txt"), 0, add_failed},
        {"replace, the question", &Window::add_btn, fill("A", "/books/new.txt"), 0,
         "yes_no|您要加入的書籍名稱已在書籍列表裡，需要使用新數據(執行檔路徑)替換\n原來的資料嗎?"},
        {"replace, done", &Window::add_btn, fill("A", "/books/new.txt"), 1, "info|更新成功!\n"},
        {"replace, refused", &Window::add_btn, fill("A", "two\nlines"), 1,
         "error|更新書籍失敗! 請檢察是否已輸入書籍名稱和執行檔路徑。"},
        {"rename, nothing selected", &Window::rename_btn, nothing, 0, "warning|尚未選取書籍!"},
        {"rename, the new name", &Window::rename_btn, pick(2, "Z"), 0, "input|輸入新書籍名稱|修改"},
        {"rename, done", &Window::rename_btn, pick(2, "Z"), 1, "info|修改成功!"},
        {"rename, failed write", &Window::rename_btn, failing_write(pick(2, "Z")), 1,
         "error|嘗試修改書籍名稱失敗! 請嘗試刪除並更改名稱後再加入。"},
        {"rename, name taken", &Window::rename_btn, pick(2, "A"), 1, "error|名字太短或已存在!"},
        {"delete, nothing selected", &Window::delete_btn, nothing, 0, "warning|尚未選取書籍!"},
        {"delete, failed write", &Window::delete_btn, failing_write(pick(0, "")), 0, "error|刪除書籍失敗!"},
        {"delete all, done", &Window::delete_all_btn, nothing, 0, "info|刪除所有書籍成功!"},
        {"delete all, failed write", &Window::delete_all_btn, failing_write(nothing), 0, "error|刪除所有書籍失敗!"},
        // Last: it ends the run.
        {"replace, the question, the application ends", &Window::add_btn, fill("A", "/books/new.txt"), 0,
         "yes_no|您要加入的書籍名稱已在書籍列表裡，需要使用新數據(執行檔路徑)替換\n原來的資料嗎?", true},
    };
    const std::string start = config();
    // Optional, because the capture must begin only after the first showing and end inside the
    // run, which a plain local could not do from here.
    std::optional<testing_support::CaptureLog> log;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        h.update(); // the main window's first showing, before the log is watched
        log.emplace();
        // Copies names and texts into strings, so that the picture taken at the box does not
        // follow later changes to the catalogue.
        auto books = [&] {
            std::vector<std::string> out;
            for (const auto& book : app.catalogue().books_dict)
                out.push_back(std::string(book.name) + "=" + std::string(book.text));
            return out;
        };
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            // An earlier row may have changed both file and memory, as "replace, done" does, so
            // the file is restored first and the catalogue is then read from it.
            write_bytes(r.folder / "config.ini", start);
            app.config_parser(true);
            // Clearing the record makes box numbers count from the start of this row.
            r.fake.calls.clear();
            Window& w = app.edit_book();
            // Copied now because both paths are used after the window may be gone, when w should
            // no longer be read.
            const std::string view = w.edit_book_view, button = w.*row.button;
            h.update();
            row.arrange(h, w);
            std::string config_at_box;
            std::vector<std::string> books_at_box;
            r.fake.during = [&](const ui::FakeDialogs::Call&) {
                // The box on show is already in the record, so box 1 is up when the size is 2.
                // Earlier boxes pass untouched and get their scripted answer.
                if (r.fake.calls.size() != row.box + 1) return;
                // The pictures are taken before the destroy, so that any change the flow makes
                // after its window died shows up as a difference below.
                config_at_box = config();
                books_at_box = books();
                h.call({"destroy", row.whole_application ? "." : view});
            };
            h.call({button, "invoke"});
            // The hook refers to locals of this loop pass and must not outlive them.
            r.fake.during = nullptr;
            config::file::clear_faults();

            EXPECT_FALSE(h.window_exists(view));
            ASSERT_EQ(r.fake.calls.size(), row.box + 1) << "no box after the one the window died in";
            const auto& shown = r.fake.calls.back();
            EXPECT_EQ(shown.kind + "|" + shown.text, row.box_shown);
            // The file need not equal the starting one: for "replace, done" the new value was
            // already stored when the box came up. What counts is that nothing changes from then
            // on.
            EXPECT_EQ(config(), config_at_box);
            EXPECT_EQ(books(), books_at_box);
            // Unused answers and names would otherwise be taken by a box of the next row.
            r.fake.answers.clear();
            r.fake.inputs.clear();
        }
        EXPECT_EQ(log->err(), "") << "nothing went wrong on the way";
        log.reset();
    });
}

// The end of the run (the open-book window itself, or the whole application) while the notice before
// an opening is up: the opening stops without a word.
TEST(OpenBookWindow, AnOpeningStopsQuietlyWhenItsWindowWentDuringTheNotice) {
    // The first path takes only the open-book window, the second is the root and takes the whole
    // application. Neither can be undone, so each pass has its own run.
    for (const std::string destroyed : {".openbook", "."}) {
        SCOPED_TRACE(destroyed);
        AppRun r;
        write_bytes(r.folder / "config.ini", config_with("Add>{網頁}~{url=www.example.com}\r\nAdd>{不見了}~{gone.exe}\r\n"));
        testing_support::CaptureLog log;
        r.run({"--no-background"}, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            auto& ob = app.OpenBook();
            ob.open_book_main_window();
            // The hook fires for both notices, and at the second its target is already gone. After
            // "." is destroyed the command itself would fail, hence the quiet call.
            r.fake.during = [&](const ui::FakeDialogs::Call&) { h.call_quietly({"destroy", destroyed}); };
            // One address and one missing program, so both kinds of opening are covered. The names
            // are set directly, as there is no listbox left to select from for the second.
            for (const std::string name : {"網頁", "不見了"}) {
                ob.selected_book_name = name;
                ob.start_open_book();
            }
        });
        EXPECT_TRUE(r.launcher.calls.empty());
        // The second opening starts with the window already gone; it still shows its notice and
        // stops there, with neither a launch nor an error box.
        ASSERT_EQ(r.fake.calls.size(), 2u) << "the two notices, nothing after them";
        EXPECT_EQ(r.fake.calls[1].kind, "timed:info:800");
        EXPECT_EQ(log.err(), "");
    }
}
