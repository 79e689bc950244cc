// The schedule window: its lists, boxes and buttons, config.ini after each, and the scheduler restart.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>

#include "background/schedule_window.hpp"
#include "catalogue/open_book.hpp"
#include "config/file.hpp"
#include "platform/platform.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/focus_requests.hpp"
#include "support/capture_log.hpp"
#include "support/on_screen.hpp"
#include "ui/rounded.hpp"

using background::ScheduleWindow;
using testing_support::AppRun;
using testing_support::pump_until;
using testing_support::read_bytes;
using testing_support::write_bytes;

namespace {

// Starts config.ini in these tests, both as input and in the expected bytes, so a writer that
// drops or alters this line fails the comparisons.
const std::string header = "###Vellumry工具專用設定檔###\r\n";
// A weekly entry (format A) and, below it, a one-time entry (format B). Neither has a line ending,
// so the same constant serves as a line of the file and as an element of the application's list.
const std::string W1 = "AutoOpen>[記事本]~[FORMAT-A=Week:7Hour:14Min:5]";
const std::string B1 = "AutoOpen>[記事本]~[FORMAT-B=2024-04-27 14:05]";

std::vector<std::string> rows_of(ui::Host& h, const std::string& listbox) {
    std::vector<std::string> out;
    // Elements are read as list items, not by splitting text, so a row with spaces, braces or
    // brackets comes back whole. An empty listbox gives an empty vector.
    for (const ui::Obj& o : h.call({listbox, "get", 0, "end"}).elements()) out.push_back(o.str());
    return out;
}

// Tk sends <<ListboxSelect>> for user actions only, not when a command sets the selection. It is
// generated here so that the window's handler runs as it would after a click.
void select_row(ui::Host& h, const std::string& listbox, int row) {
    h.call({listbox, "selection", "clear", 0, "end"});
    h.call({listbox, "selection", "set", row});
    h.call({"event", "generate", listbox, "<<ListboxSelect>>"});
}

std::string text_of(ui::Host& h, const std::string& widget) { return h.str({widget, "cget", "-text"}); }

// Focus enters the box, then the user types `text` into it.
void type_into(ui::Host& h, const std::string& box, const std::string& variable, const std::string& text) {
    // The order matters: on focus the window empties the boxes, so text set before this event
    // would be lost.
    h.call({"event", "generate", box, "<FocusIn>"});
    h.set_variable(variable, ui::Obj::text(text));
}

// The parts of a recorded dialog that the tests compare. The defaulted equality lets whole vectors
// be checked at once, so an extra, absent or reordered box fails too.
struct Box {
    std::string kind, title, text;
    bool operator==(const Box&) const = default;
};
// Pass the earlier value of d.calls.size() as `from` to see just the boxes that one action raised.
std::vector<Box> boxes(const ui::FakeDialogs& d, size_t from = 0) {
    std::vector<Box> out;
    for (size_t i = from; i < d.calls.size(); ++i) out.push_back({d.calls[i].kind, d.calls[i].title, d.calls[i].text});
    return out;
}
// Lets GoogleTest print the boxes in readable form when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Box& b) { return o << b.kind << "|" << b.title << "|" << b.text; }

// Each test writes config.ini, runs the application on it and drives the window inside the
// callback. Boxes, launches, log and file are recorded outside the application, so they can be
// checked after run() returns.
class ScheduleWindowTest : public ::testing::Test {
protected:
    // Runs the application (without the scheduler unless `background`) with config.ini holding `lines`.
    void run(const std::string& lines, const std::function<void(shell::Vellumry&, ui::Host&)>& check,
             bool background = false) {
        // Has to come before the start, since the application reads its books and schedules from
        // this file.
        write_bytes(cfg(), header + lines);
        std::vector<std::string> argv;
        if (!background) argv.push_back("--no-background");
        r.run(argv, [&](shell::Vellumry& app) {
            app.host().update();
            check(app, app.host());
        });
    }
    // Opens the window directly, without the main window's button, and handles pending events so
    // that the widgets are settled before a test reads or drives them.
    ScheduleWindow& open(shell::Vellumry& app) {
        ScheduleWindow* w = ScheduleWindow::open(app.context(), app.schedule_store());
        EXPECT_TRUE(w);
        app.host().update();
        return *w;
    }
    std::filesystem::path cfg() const { return r.folder / "config.ini"; }
    // Reads the disk anew on each call and keeps the bytes as they are, so line endings count in
    // comparisons.
    std::string file() const { return read_bytes(cfg()); }

    AppRun r;
    testing_support::CaptureLog log;
};

} // namespace

TEST_F(ScheduleWindowTest, OpensWithItsListsRowsAsTextAndTheWarningAboutMissingBooks) {
    // Names with a space, a lone brace and a bracketed command: they would be split, rejected or
    // executed if they ever reached the interpreter as script. The expected rows show them
    // unchanged.
    const std::string books = "Add>{記事本}~{a.txt}\r\nAdd>{a b}~{b.txt}\r\nAdd>{{x}~{c.txt}\r\nAdd>{[exec rm x]}~{d.txt}\r\n";
    // Mixes readable entries with a date that does not exist (30 February), books that are not in
    // the catalogue, a weekly entry without hour and minute, and a minute of 99.
    const std::string entries = W1 + "\r\nAutoOpen>[gone]~[FORMAT-A=Week:1Hour:2Min:3]\r\n" +
                                "AutoOpen>[a]~[FORMAT-B=2024-02-30 10:00]\r\nAutoOpen>[[exec rm x]]~[FORMAT-B=2024-4-7 8:5]\r\n" +
                                "AutoOpen>[gone]~[FORMAT-B=2024-04-27 14:05]\r\nAutoOpen>[later]~[FORMAT-A=Week:1]\r\n" +
                                "AutoOpen>[x]~[FORMAT-A=Week:1Hour:2Min:99]\r\n";
    run(books + entries, [&](shell::Vellumry& app, ui::Host& h) {
        // A book added by hand after the start: in the catalogue after the window's re-read, not in its list.
        write_bytes(cfg(), file() + "Add>{later}~{e.txt}\r\n");
        // Drops whatever boxes the start raised, so that the check at the end sees only those of
        // opening the window.
        r.fake.calls.clear();
        testing_support::FocusRequests focus(h);
        // Takes the user's route through the main window's button, so the path from button to
        // window is covered as well.
        app.btn_list()[5]->invoke();
        h.update();
        // The full widget path is not assumed; the window is found among the root's children by
        // the start of its name.
        std::string path;
        for (const ui::Obj& c : h.call({"winfo", "children", "."}).elements())
            if (c.str().rfind(".schedule", 0) == 0) path = c.str();
        ASSERT_FALSE(path.empty());
        EXPECT_EQ(h.str({"wm", "title", path}), "排程");
        // Geometry reads "WIDTHxHEIGHT+X+Y". The first eight characters are the size, so the
        // position on the screen does not matter.
        EXPECT_EQ(h.str({"wm", "geometry", path}).substr(0, 8), "1350x800");
        EXPECT_EQ(h.str({"winfo", "ismapped", path}), "1");
        const std::string book_list = path + ".listbox_frame.book_listbox_frame.book_listbox";
        const std::string schedule_list = path + ".listbox_frame.schedule_listbox_frame.exists_schedule_data_list_box";
        // The book "later" is absent because this list was taken before the re-read, while its
        // schedule row below has no star because the catalogue knows it by then.
        EXPECT_EQ(rows_of(h, book_list), (std::vector<std::string>{"記事本", "a b", "{x", "[exec rm x]"}));
        // A star marks an entry whose book is unknown or whose text does not read; the latter is
        // shown as its raw line. "FORMAT-A=Week:1" gives no hour or minute and is listed with 0
        // for both.
        EXPECT_EQ(rows_of(h, schedule_list),
                  (std::vector<std::string>{"記事本 > 每個星期7:14點:5分", "*gone > 每個星期1:2點:3分",
                                            "*AutoOpen>[a]~[FORMAT-B=2024-02-30 10:00]",
                                            "[exec rm x] > 2024年:4月:7日:8時:5分", "*gone > 2024年:4月:27日:14時:5分",
                                            "later > 每個星期1:0點:0分", "*x > 每個星期1:2點:99分"}));
        // Tk would otherwise let a selection in one listbox clear the other, and changing a
        // schedule's book needs a row selected in both.
        EXPECT_EQ(h.str({book_list, "cget", "-exportselection"}), "0");
        EXPECT_EQ(h.str({schedule_list, "cget", "-exportselection"}), "0");
        // What the window manager reads: the title and the clock icon.
        auto shown = testing_support::shown_window(h, path);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->title, "排程");
        const testing_support::WindowIcon& icon = shown->icon;
        EXPECT_GT(icon.width, 0u);
        // More than a quarter of the pixels must be opaque, so an icon that is present but blank
        // fails.
        EXPECT_GT(icon.opaque, icon.pixels / 4);
        EXPECT_EQ(focus.asked, std::vector<std::string>{"-force " + path})
            << "the window takes the focus back after the warning";
    });
    // The whole box is compared, including the order of its lines, and the vector allows no second
    // box.
    EXPECT_EQ(boxes(r.fake),
              (std::vector<Box>{{"warning", "警告",
                                 "某些排程資料有誤:\n"
                                 "排程時間 \"2024年:4月:27日:14時:5分\" 指定的書籍 \"gone\" 已不存在\n"
                                 "排程時間 \"每個星期1:2點:99分\" 指定的書籍 \"x\" 已不存在\n"
                                 "\n請考慮是否要刪除以上排程，或是修改指定的書籍、時間。\n"
                                 "(資料異常的項目會在開頭加入\"*\"來區分正常和錯誤的排程資料)"}}));
}

TEST_F(ScheduleWindowTest, HelpTextSelectionLabelAndPlaceholders) {
    // Two names on either side of the length limit of the selection label: eleven characters and
    // nine.
    run("Add>{十一個字的書名是這樣子}~{a}\r\nAdd>{十個字的書名是這樣}~{b}\r\n", [&](shell::Vellumry& app, ui::Host& h) {
        ScheduleWindow& w = open(app);
        EXPECT_EQ(text_of(h, w.description_label),
                  "定時開啟格式A: 星期:十:分\n定時開啟格式B: 年:月:日:十:分\n===========================\n"
                  "# 星期用數字1~7代替，請勿使用中文或其他字元\n# 格式A開啟時間不受到年月日控制\n"
                  "例: 2024/4/27下午2點5分開啟S本\n在可用書籍選擇S本並回到輸入框\n如果使用格式A瑱入'7:14:5'\n"
                  "或是格式B瑱入'2024:4:27:14:5'\n# 不含撇號，不能同時使用兩種格式!\n\n新的排程資料會在排程視窗關閉後立即生效");
        EXPECT_EQ(text_of(h, w.now_selected_book_message), "尚未選擇");
        select_row(h, w.BookListbox, 0);
        // The eleven-character name is cut to its first eight characters plus "..."; the
        // nine-character name below is shown in full.
        EXPECT_EQ(text_of(h, w.now_selected_book_message), "目前已選擇:\n 十一個字的書名是...");
        select_row(h, w.BookListbox, 1);
        EXPECT_EQ(text_of(h, w.now_selected_book_message), "目前已選擇:\n 十個字的書名是這樣");

        auto value = [&](const std::string& var) { return h.get_variable(var).str(); };
        auto colour = [&](const std::string& box) { return h.str({box, "cget", "-foreground"}); };
        // Placeholders are ordinary text in the variables, told apart from input by the gray
        // colour. This is why add can find text in both boxes before anything was typed.
        EXPECT_EQ(value(w.week_format_var), "請輸入格式A...");
        EXPECT_EQ(value(w.normal_date_format_var), "請輸入格式B...");
        EXPECT_EQ(colour(w.week_format_input_box), "gray");
        type_into(h, w.week_format_input_box, w.week_format_var, "7:14:5");
        EXPECT_EQ(colour(w.week_format_input_box), "black");
        EXPECT_EQ(value(w.normal_date_format_var), "") << "entering one box empties the other";
        EXPECT_EQ(colour(w.normal_date_format_input_box), "black");
        // Moving to the other box empties the first, so the two formats cannot both hold typed
        // text through normal use.
        h.call({"event", "generate", w.normal_date_format_input_box, "<FocusIn>"});
        EXPECT_EQ(value(w.week_format_var), "") << "what was typed is discarded";
        // Leaving a box that is still empty brings back its own placeholder and the gray colour;
        // the other box is not touched.
        h.call({"event", "generate", w.normal_date_format_input_box, "<FocusOut>"});
        EXPECT_EQ(value(w.normal_date_format_var), "請輸入格式B...");
        EXPECT_EQ(colour(w.normal_date_format_input_box), "gray");
        EXPECT_EQ(value(w.week_format_var), "") << "stays empty until focus enters and leaves it";
    });
    EXPECT_TRUE(r.fake.calls.empty());
}

TEST_F(ScheduleWindowTest, EmptyCatalogueAndTheAddChecks) {
    run("", [&](shell::Vellumry& app, ui::Host& h) {
        ScheduleWindow& w = open(app);
        EXPECT_TRUE(w.no_book_available);
        // The book check comes before the format check: both boxes still hold placeholders, yet
        // the one error is about the book.
        h.call({w.add_auto_btn, "invoke"});
    });
    EXPECT_EQ(boxes(r.fake), (std::vector<Box>{{"error", "錯誤", "尚未選擇書籍。"}}));
}

TEST_F(ScheduleWindowTest, AddWritesTheLineAndListsIt) {
    run("Add>{記事本}~{a.txt}\r\n", [&](shell::Vellumry& app, ui::Host& h) {
        ScheduleWindow& w = open(app);
        select_row(h, w.BookListbox, 0);
        // Both boxes show their placeholders: both hold text.
        h.call({w.add_auto_btn, "invoke"});
        // The refused add empties both variables, placeholders included, so the next attempt
        // starts with no text in either box.
        EXPECT_EQ(h.get_variable(w.week_format_var).str(), "");
        EXPECT_EQ(h.get_variable(w.normal_date_format_var).str(), "");
        // The shape is right, three numbers, but week 9, hour 30 and minute 99 are out of range.
        // This one press raises two errors, one for parsing and one for conversion.
        type_into(h, w.week_format_input_box, w.week_format_var, "9:30:99");
        h.call({w.add_auto_btn, "invoke"});
        type_into(h, w.week_format_input_box, w.week_format_var, "7:14:5");
        h.call({w.add_auto_btn, "invoke"});
        // The book row was selected once and still holds after the earlier adds. The date is
        // stored padded, "2024:4:27:14:5" becoming "2024-04-27 14:05", while the weekly form keeps
        // its numbers unpadded.
        type_into(h, w.normal_date_format_input_box, w.normal_date_format_var, "2024:4:27:14:5");
        h.call({w.add_auto_btn, "invoke"});
        EXPECT_EQ(rows_of(h, w.ExistsScheduleDataListBox),
                  (std::vector<std::string>{"記事本 > 每個星期7:14點:5分", "記事本 > 2024年:4月:27日:14時:5分"}));
        EXPECT_EQ(app.auto_open_list().copy(), (std::vector<std::string>{W1, B1}));
    });
    // Each add puts a line break before its entry and none after it. As the file already ended in
    // one, a blank line appears before W1, and the file ends without a line break after B1.
    EXPECT_EQ(file(), header + "Add>{記事本}~{a.txt}\r\n\r\n" + W1 + "\r\n" + B1);
    EXPECT_EQ(boxes(r.fake), (std::vector<Box>{{"error", "錯誤", "無法同時使用兩種格式!"},
                                               {"error", "錯誤", "解析格式失敗。"},
                                               {"error", "錯誤", "轉換時間格式失敗。"},
                                               {"info", "資訊", "書籍 記事本 將會在時間 每個星期7的 14點 5分 自動開啟!"},
                                               {"info", "資訊", "書籍 記事本 將會在時間 2024年 4月:27日:14點:5分 自動開啟!"}}));
    EXPECT_NE(log.out().find("[info]Schedule BookName : 記事本 TimeData : FORMAT-A=Week:7Hour:14Min:5\n"),
              std::string::npos);
}

TEST_F(ScheduleWindowTest, DeleteChangeTimeChangeBookAndClear) {
    // Gives four rows: W1, B1, W1 again and the lower-case entry. The last line is no schedule and
    // gets no row, but it has to survive every rewrite.
    const std::string lines = "Add>{記事本}~{a.txt}\r\nAdd>{新書}~{b.txt}\r\n" + W1 + "\r\n" + B1 + "\r\n" + W1 +
                              "\r\nautoopen>[記事本]~[FORMAT-A=Week:1Hour:1Min:1]\r\nbad line\r\n";
    run(lines, [&](shell::Vellumry& app, ui::Host& h) {
        ScheduleWindow& w = open(app);
        // Taken after opening, so boxes from the start or from the window's own re-read are not
        // counted.
        size_t from = r.fake.calls.size();
        // Nothing selected.
        h.call({w.delete_schedule_btn, "invoke"});
        h.call({w.change_date_btn, "invoke"});
        h.call({w.change_target_book_btn, "invoke"});
        // With a book chosen the same button gets past its book check and stops at the schedule
        // check, which shows the order of the two.
        select_row(h, w.BookListbox, 1);
        h.call({w.change_target_book_btn, "invoke"});
        EXPECT_EQ(boxes(r.fake, from),
                  (std::vector<Box>{{"warning", "警告", "尚未選取排程!"},
                                    {"warning", "警告", "尚未選取排程!"},
                                    {"error", "錯誤", "尚未選取要更換的新書籍! 請在可用書籍列表選取書籍再嘗試更換一次。"},
                                    {"warning", "警告", "尚未選取排程!"}}));

        // The time of the second equal entry: the first equal line changes; two re-reads, the parser's box once.
        from = r.fake.calls.size();
        select_row(h, w.ExistsScheduleDataListBox, 2);
        type_into(h, w.week_format_input_box, w.week_format_var, "1:8:0");
        h.call({w.change_date_btn, "invoke"});
        // The book changes too: changing the time also applies the book selected in the other
        // list, here 新書 from the step above.
        const std::string N = "AutoOpen>[新書]~[FORMAT-A=Week:1Hour:8Min:0]";
        EXPECT_EQ(file(), header + "Add>{記事本}~{a.txt}\r\nAdd>{新書}~{b.txt}\r\n" + N + "\r\n" + B1 + "\r\n" + W1 +
                              "\r\nautoopen>[記事本]~[FORMAT-A=Week:1Hour:1Min:1]\r\nbad line\r\n");
        auto got = boxes(r.fake, from);
        // Stops the test here if the number differs, since the lines below index into the vector.
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0].kind, "warning") << "the rewriter's re-read shows the parser's warning";
        EXPECT_EQ(got[1], (Box{"info", "資訊", "更改成功!"}));
        EXPECT_EQ(got[2], (Box{"info", "資訊", "書籍 新書 將會在新時間 每個星期1的 8點 0分 自動開啟!"}));

        // The lower-case line is listed but never changed: "更新失敗", not success.
        from = r.fake.calls.size();
        select_row(h, w.ExistsScheduleDataListBox, 3);
        h.call({w.change_target_book_btn, "invoke"});
        type_into(h, w.week_format_input_box, w.week_format_var, "1:8:0");
        h.call({w.change_date_btn, "invoke"});
        // Exactly two boxes: a change that fails does not bring up the parser's warning as the
        // successful one did.
        EXPECT_EQ(boxes(r.fake, from), (std::vector<Box>{{"error", "資訊", "更新失敗"}, {"error", "資訊", "更新失敗"}}));

        // The book of the one-time entry.
        from = r.fake.calls.size();
        select_row(h, w.ExistsScheduleDataListBox, 1);
        h.call({w.change_target_book_btn, "invoke"});
        got = boxes(r.fake, from);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1], (Box{"info", "資訊", "更新成功!"}));
        // Only the book is replaced; the one-time format and its time stay as they were. The line
        // breaks in the search text make sure a whole line matches.
        EXPECT_NE(file().find("\r\nAutoOpen>[新書]~[FORMAT-B=2024-04-27 14:05]\r\n"), std::string::npos);
        EXPECT_EQ(rows_of(h, w.ExistsScheduleDataListBox)[1], "新書 > 2024年:4月:27日:14時:5分");

        // Delete: the first line that is the entry.
        select_row(h, w.ExistsScheduleDataListBox, 2);
        from = r.fake.calls.size();
        h.call({w.delete_schedule_btn, "invoke"});
        EXPECT_EQ(r.fake.calls.size(), from) << "no box after a delete";
        // The lower-case line is held here with the normal "AutoOpen>" prefix, so the list's text
        // differs from the file's. That is why a search for the whole line does not find it.
        EXPECT_EQ(app.auto_open_list().copy(),
                  (std::vector<std::string>{N, "AutoOpen>[新書]~[FORMAT-B=2024-04-27 14:05]",
                                            "AutoOpen>[記事本]~[FORMAT-A=Week:1Hour:1Min:1]"}));

        // Clear: every AutoOpen> line (the lower-case one stays in the file, the list is emptied).
        h.call({w.delete_all_btn, "invoke"});
        EXPECT_TRUE(rows_of(h, w.ExistsScheduleDataListBox).empty());
        EXPECT_EQ(boxes(r.fake).back(), (Box{"info", "資訊", "清除成功!"}));
    });
    // The blank-free result shows that clearing removes entries together with their line endings,
    // and leaves the books and other lines in place.
    EXPECT_EQ(file(), header + "Add>{記事本}~{a.txt}\r\nAdd>{新書}~{b.txt}\r\n"
                               "autoopen>[記事本]~[FORMAT-A=Week:1Hour:1Min:1]\r\nbad line\r\n");
}

// A row deletes and changes exactly the line of config.ini it stands for: the whole line, of equal lines
// the first, never a line that only begins with the row's entry.
TEST_F(ScheduleWindowTest, ARowDeletesAndChangesExactlyItsOwnLine) {
    const std::string books = "Add>{記事本}~{a.txt}\r\nAdd>{新書}~{b.txt}\r\n";
    // The lines are chosen to begin with one another: U is the start of V, and W1 is the start of
    // T. A search by prefix would pick the wrong one.
    const std::string V = "AutoOpen>[alpha]~[FORMAT-A=Week:1Hour:2Min:3]";
    const std::string U = "AutoOpen>[alpha]"; // does not read: listed as "*AutoOpen>[alpha]"
    const std::string T = W1 + " tail";        // reads as the same book and time as W1
    const std::string N = "AutoOpen>[記事本]~[FORMAT-A=Week:1Hour:8Min:0]";
    const std::string W1b = "AutoOpen>[新書]~[FORMAT-A=Week:7Hour:14Min:5]";
    enum class Act { remove, time, book, clear };
    // One scenario: the schedule lines in the file, the row selected, the button pressed, then the
    // schedule lines and the boxes expected afterwards.
    struct Case {
        const char* what;
        std::vector<std::string> lines;
        int row;
        Act act;
        std::vector<std::string> after;
        std::vector<Box> shown;
    };
    // For example, with {T, W1} and row 1 removed, {T} must be left: a prefix search for W1 would
    // stop at T and delete that line instead. For clear the row has no influence on the result.
    const std::vector<Case> cases = {
        {"the unreadable row after the line it begins", {V, U}, 1, Act::remove, {V}, {}},
        {"the row after a line it begins", {T, W1}, 1, Act::remove, {T}, {}},
        {"the row before a line it begins", {W1, T}, 0, Act::remove, {T}, {}},
        {"the longer row after the line it begins with", {W1, T}, 1, Act::remove, {W1}, {}},
        {"equal lines: the first goes", {W1, B1, W1}, 2, Act::remove, {B1, W1}, {}},
        {"a new time for the row after a line it begins", {T, W1}, 1, Act::time, {T, N},
         {{"info", "資訊", "更改成功!"}, {"info", "資訊", "書籍 記事本 將會在新時間 每個星期1的 8點 0分 自動開啟!"}}},
        {"a new book for the row after a line it begins", {T, W1}, 1, Act::book, {T, W1b},
         {{"info", "資訊", "更新成功!"}}},
        {"the unreadable row changes nothing", {V, U}, 1, Act::time, {V, U}, {{"error", "資訊", "更新失敗"}}},
        {"the unreadable row changes nothing (book)", {V, U}, 1, Act::book, {V, U}, {{"error", "資訊", "更新失敗"}}},
        {"清除所有排程 takes every schedule line, readable or not, and only those", {V, U, T, W1}, 0, Act::clear, {},
         {{"info", "資訊", "清除成功!"}}},
    };
    // Builds both the input and the expected file, so a case also fails if the header, the books
    // or a line ending changes.
    auto text = [&](const std::vector<std::string>& lines) {
        std::string out = header + books;
        for (const std::string& l : lines) out += l + "\r\n";
        return out;
    };
    // One application serves all cases. Each rewrites the file and opens a new window, whose
    // re-read replaces what the previous case left in the lists.
    run(books, [&](shell::Vellumry& app, ui::Host& h) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            write_bytes(cfg(), text(c.lines));
            ScheduleWindow& w = open(app);
            // The row numbers are only meaningful if the window has really loaded this case's
            // lines, so the test stops otherwise.
            ASSERT_EQ(app.auto_open_list().copy(), c.lines);
            size_t from = r.fake.calls.size();
            select_row(h, w.ExistsScheduleDataListBox, c.row);
            switch (c.act) {
            case Act::remove: h.call({w.delete_schedule_btn, "invoke"}); break;
            case Act::time:
                // Choosing 記事本, the entry's present book, keeps the book the same, so that only
                // the time changes.
                select_row(h, w.BookListbox, 0);
                type_into(h, w.week_format_input_box, w.week_format_var, "1:8:0");
                h.call({w.change_date_btn, "invoke"});
                break;
            case Act::book:
                select_row(h, w.BookListbox, 1);
                h.call({w.change_target_book_btn, "invoke"});
                break;
            case Act::clear: h.call({w.delete_all_btn, "invoke"}); break;
            }
            EXPECT_EQ(file(), text(c.after));
            // Actions that must stay silent have an empty list here, so an unexpected box fails
            // the case.
            EXPECT_EQ(boxes(r.fake, from), c.shown);
            // The list shows what the file now holds.
            EXPECT_EQ(app.auto_open_list().copy(), c.after);
            EXPECT_EQ(rows_of(h, w.ExistsScheduleDataListBox).size(), c.after.size());
            // Destroying the widget does not run the close handler, so no restart is requested
            // between cases. Do not use `w` after this.
            h.call({"destroy", w.window});
        }
    });
}

// Rows stand for what their window listed: a change made in another window never shifts them.
TEST_F(ScheduleWindowTest, RowsResolveToTheirOwnEntryAfterAnotherWindowChangedTheList) {
    const std::string A = "AutoOpen>[記事本]~[FORMAT-A=Week:1Hour:1Min:1]";
    const std::string B = "AutoOpen>[記事本]~[FORMAT-A=Week:2Hour:2Min:2]";
    const std::string C = "AutoOpen>[記事本]~[FORMAT-A=Week:3Hour:3Min:3]";
    run("Add>{記事本}~{a.txt}\r\nAdd>{新書}~{b.txt}\r\n" + A + "\r\n" + B + "\r\n" + C + "\r\n",
        [&](shell::Vellumry& app, ui::Host& h) {
            ScheduleWindow& one = open(app);
            // Both windows must be open before the first change, so that each starts with its own
            // copy of [A, B, C].
            ScheduleWindow& two = open(app);
            // The first window deletes A: its list is [B, C]; the second still lists [A, B, C].
            select_row(h, one.ExistsScheduleDataListBox, 0);
            h.call({one.delete_schedule_btn, "invoke"});
            // The second window's row 1 is B, whatever the list holds now: the book change hits B, not C.
            select_row(h, two.ExistsScheduleDataListBox, 1);
            select_row(h, two.BookListbox, 1);
            h.call({two.change_target_book_btn, "invoke"});
            const std::string B2 = "AutoOpen>[新書]~[FORMAT-A=Week:2Hour:2Min:2]";
            // Resolving row 1 by position in the current list [B, C] would have changed C;
            // resolving it by the remembered entry changes B.
            EXPECT_EQ(app.auto_open_list().copy(), (std::vector<std::string>{B2, C}));
            // The first window's row 0 still stands for B, which is gone from config.ini: nothing is
            // deleted (not the entry that now stands first), and its list shows what the file holds.
            select_row(h, one.ExistsScheduleDataListBox, 0);
            h.call({one.delete_schedule_btn, "invoke"});
            EXPECT_EQ(app.auto_open_list().copy(), (std::vector<std::string>{B2, C}));
            // The refused delete still refreshes this window, from [B, C] to [B2, C], which is
            // what makes the next step's row 1 stand for C.
            EXPECT_EQ(rows_of(h, one.ExistsScheduleDataListBox),
                      (std::vector<std::string>{"新書 > 每個星期2:2點:2分", "記事本 > 每個星期3:3點:3分"}));
            // Its row 1 is C.
            select_row(h, one.ExistsScheduleDataListBox, 1);
            h.call({one.delete_schedule_btn, "invoke"});
            EXPECT_EQ(app.auto_open_list().copy(), (std::vector<std::string>{B2}));
        });
}

// A write that fails (a kill between writing the temporary and the rename leaves the old file): every
// writer of the window leaves config.ini byte for byte and takes its failure path.
TEST_F(ScheduleWindowTest, FailedWritesLeaveTheFileAndSaySo) {
    const std::string lines = "Add>{記事本}~{a.txt}\r\n" + W1 + "\r\n" + B1 + "\r\n";
    run(lines, [&](shell::Vellumry& app, ui::Host& h) {
        ScheduleWindow& w = open(app);
        const std::string before = file();
        // Covers both points at which a save can stop: while the data is written and when the
        // finished temporary should take the file's place.
        for (auto op : {config::file::Op::write, config::file::Op::rename}) {
            SCOPED_TRACE(static_cast<int>(op));
            select_row(h, w.BookListbox, 0);
            select_row(h, w.ExistsScheduleDataListBox, 0);
            // An empty `shown` means that the failure raises no box, as for add and delete; the
            // log checks at the end cover the reporting there.
            struct Action {
                const char* what;
                std::function<void()> act;
                std::vector<Box> shown;
            };
            const std::vector<Action> actions = {
                {"add",
                 [&] {
                     // A valid time, so the action gets past parsing and actually reaches the
                     // write that is set to fail.
                     type_into(h, w.week_format_input_box, w.week_format_var, "1:2:3");
                     h.call({w.add_auto_btn, "invoke"});
                 },
                 {}},
                {"delete", [&] { h.call({w.delete_schedule_btn, "invoke"}); }, {}},
                {"change time",
                 [&] {
                     type_into(h, w.week_format_input_box, w.week_format_var, "1:2:3");
                     h.call({w.change_date_btn, "invoke"});
                 },
                 {{"error", "資訊", "更新失敗"}}},
                {"change book", [&] { h.call({w.change_target_book_btn, "invoke"}); }, {{"error", "資訊", "更新失敗"}}},
                {"clear", [&] { h.call({w.delete_all_btn, "invoke"}); }, {{"error", "資訊", "更新失敗"}}},
            };
            for (const Action& a : actions) {
                SCOPED_TRACE(a.what);
                size_t from = r.fake.calls.size();
                // Armed directly before the action, so that no other write uses it up.
                config::file::fail_next(op, "killed");
                a.act();
                // Disarms a fault that was not reached, which would otherwise hit the next action
                // and blur which one failed.
                config::file::clear_faults();
                EXPECT_EQ(file(), before);
                EXPECT_EQ(boxes(r.fake, from), a.shown);
                // The rows must still match the file: a window that updated its list before the
                // save succeeded would fail here.
                EXPECT_EQ(rows_of(h, w.ExistsScheduleDataListBox),
                          (std::vector<std::string>{"記事本 > 每個星期7:14點:5分", "記事本 > 2024年:4月:27日:14時:5分"}));
            }
        }
    });
    EXPECT_NE(log.err().find("killed"), std::string::npos) << "the failed add is reported";
    EXPECT_NE(log.out().find("[info]修改設定檔失敗。 "), std::string::npos);
}

TEST_F(ScheduleWindowTest, ClosingRestartsTheScheduler) {
    run("", [&](shell::Vellumry& app, ui::Host& h) {
        EXPECT_TRUE(app.schedule_threads().running()) << "started at start-up";
        // Counts starts over the whole run, so a restart shows as a higher number even though
        // running() is true before and after it.
        EXPECT_EQ(app.schedule_threads().started(), 1u);
        ScheduleWindow& w = open(app);
        // A copy, because the path is needed after the window has closed.
        std::string path = w.window;
        // The window manager's close button.
        testing_support::press_close(h, path);
        // The close request comes in as an event, so the loop has to run until the window is gone.
        EXPECT_TRUE(pump_until(h, [&] { return !h.window_exists(path); }));
        EXPECT_EQ(app.schedule_threads().started(), 2u);
        EXPECT_TRUE(app.schedule_threads().running());
    }, /*background=*/true);
    EXPECT_NE(log.out().find("[info]正在重啟排程以套用新排程表...\n"), std::string::npos);
}

TEST_F(ScheduleWindowTest, WithoutBackgroundTheCloseOnlyWritesTheNotice) {
    run("", [&](shell::Vellumry& app, ui::Host& h) {
        EXPECT_FALSE(app.schedule_threads().running());
        ScheduleWindow& w = open(app);
        // Fetches the window's close handler and runs it at global level, where Tk runs such
        // handlers. This needs no window manager and finishes before the next line.
        h.call({"uplevel", "#0", h.call({"wm", "protocol", w.window, "WM_DELETE_WINDOW"})});
        EXPECT_EQ(app.schedule_threads().started(), 0u);
    });
    auto out = log.out();
    auto at = out.find("[info]正在重啟排程以套用新排程表...\n");
    ASSERT_NE(at, std::string::npos);
    // The search starts at the restart notice, so the note that the restart was skipped must come
    // after it.
    EXPECT_NE(out.find("[info]呼叫reset_schedule_thread重啟後台，但已設定no_background自動忽略操作\n", at), std::string::npos);
}

// The scheduler of a real run opens a due book through the open-book path on the UI thread.
TEST_F(ScheduleWindowTest, TheRunningSchedulerOpensADueBook) {
    std::time_t now = std::time(nullptr);
    std::string entries;
    // One entry for the current minute and one for the next, so a book is still due if the minute
    // changes before the scheduler's first pass.
    for (int ahead : {0, 1}) {
        std::time_t t = now + ahead * 60;
        std::tm tm = platform::local_time(t);
        // C counts Sunday as 0, whereas the schedule uses 1 to 7 with Sunday as 7; the other days
        // have the same number in both.
        entries += "AutoOpen>[記事本]~[FORMAT-A=Week:" + std::to_string(tm.tm_wday == 0 ? 7 : tm.tm_wday) +
                   "Hour:" + std::to_string(tm.tm_hour) + "Min:" + std::to_string(tm.tm_min) + "]\r\n";
    }
    write_bytes(r.folder / "a.exe", "MZ");
    run("Add>{記事本}~{a.exe}\r\n" + entries, [&](shell::Vellumry& app, ui::Host& h) {
        // Opening runs on the UI thread, so events have to be handled here while waiting; a plain
        // sleep would keep the book from opening.
        EXPECT_TRUE(pump_until(h, [&] { return !r.launcher.calls.empty(); }, 5000));
        EXPECT_EQ(app.OpenBook().selected_book_name, "記事本");
    }, /*background=*/true);
    ASSERT_EQ(r.launcher.calls.size(), 1u);
    EXPECT_EQ(r.launcher.calls[0].target, "a.exe");
    EXPECT_NE(log.out().find("執行 記事本 (每週排程)\n"), std::string::npos);
}

// The application keeps one record of what fired for the whole run: a book due in this minute opens
// once, though the scheduler restarts in that minute (the close of a schedule window, the tray's item).
TEST_F(ScheduleWindowTest, ABookDueInThisMinuteOpensOnceThoughTheSchedulerRestarts) {
    // Every pass reads Monday 2024-04-29 09:00:30: a minute that does not end while the test runs.
    std::atomic<int> passes{0};
    // Set before run(), so that the first scheduler already starts with these hooks.
    r.adjust_scheduler_hooks = [&](background::SchedulerHooks& hooks) {
        hooks.wall_now = [] { return std::chrono::system_clock::from_time_t(1714381230); };
        hooks.to_local = [&](std::time_t t) {
            ++passes;
            // The clock as UTC reads it.
            using namespace std::chrono;
            // Splits the time into date and clock by arithmetic alone, so the time zone of the
            // machine has no effect on the result.
            const sys_seconds at{seconds{t}};
            const sys_days day = floor<days>(at);
            const year_month_day date{day};
            const hh_mm_ss time{at - day};
            // ISO weekdays run from Monday 1 to Sunday 7, as in the schedule format. The fixed
            // time gives weekday 1, 9:00, which matches "Week:1Hour:9Min:0".
            return background::LocalNow{int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())),
                                        int(time.hours().count()), int(time.minutes().count()),
                                        int(time.seconds().count()), int(weekday{day}.iso_encoding())};
        };
        // Keeps the original wait and shortens it to 5 ms, so passes follow quickly. The stop
        // token is handed on, so a restart can still end a wait early.
        auto real_wait = hooks.wait;
        hooks.wait = [real_wait](std::chrono::nanoseconds, std::stop_token stop) {
            real_wait(std::chrono::milliseconds(5), stop);
        };
        hooks.reload_zone = [] {};
    };
    write_bytes(r.folder / "a.exe", "MZ");
    write_bytes(r.folder / "b.exe", "MZ");
    auto targets = [&] {
        std::vector<std::string> out;
        for (const auto& c : r.launcher.calls) out.push_back(c.target);
        return out;
    };
    // Handles events while the scheduler makes `more` passes, then what those passes posted.
    auto let_passes_go_by = [&](ui::Host& h, int more) {
        // Counts from the present value, so each call waits for new passes whatever ran before.
        int seen = passes;
        EXPECT_TRUE(pump_until(h, [&] { return passes >= seen + more; }, 20000));
        // A pass only posts its work to the UI thread. Without emptying the queue, a second launch
        // could still be pending when the test looks at the launcher.
        while (h.do_one_event(false)) {
        }
    };
    run("Add>{記事本}~{a.exe}\r\nAdd>{新書}~{b.exe}\r\nAutoOpen>[記事本]~[FORMAT-A=Week:1Hour:9Min:0]\r\n",
        [&](shell::Vellumry& app, ui::Host& h) {
            ASSERT_TRUE(pump_until(h, [&] { return !r.launcher.calls.empty(); }, 20000));
            // These passes read the same minute again, so a scheduler that forgot what it had
            // opened would launch the book a second time.
            let_passes_go_by(h, 5);
            EXPECT_EQ(targets(), std::vector<std::string>{"a.exe"});

            // A schedule window adds 新書 at the same minute; its close restarts the scheduler.
            ScheduleWindow& w = open(app);
            select_row(h, w.BookListbox, 1);
            // The same weekday and minute as the fixed clock, so the new entry is due as soon as
            // it is loaded.
            type_into(h, w.week_format_input_box, w.week_format_var, "1:9:0");
            h.call({w.add_auto_btn, "invoke"});
            h.call({"uplevel", "#0", h.call({"wm", "protocol", w.window, "WM_DELETE_WINDOW"})});
            // The close handler restarts the scheduler before it returns, so the count is checked
            // without handling events first.
            EXPECT_EQ(app.schedule_threads().started(), 2u);
            // The new generation opens 新書, which it had not opened; 記事本, earlier in the same pass's
            // list, stays opened once.
            ASSERT_TRUE(pump_until(h, [&] { return r.launcher.calls.size() >= 2; }, 20000));
            let_passes_go_by(h, 5);
            // The order shows that only the new book was added: a repeat of a.exe would make a
            // third element.
            EXPECT_EQ(targets(), (std::vector<std::string>{"a.exe", "b.exe"}));

            // The tray's restart: neither opens again.
            app.reset_schedule_thread();
            EXPECT_EQ(app.schedule_threads().started(), 3u);
            // Waiting for passes after the restart makes sure the third scheduler has read the
            // list; checking at once would prove nothing.
            let_passes_go_by(h, 5);
            EXPECT_EQ(targets(), (std::vector<std::string>{"a.exe", "b.exe"}));
        },
        /*background=*/true);
}
