// The quick-search and cache windows, real Tk windows under Xvfb with fake dialogs: what they show,
// their refusals and boxes, the jobs they start and stop, their marquees and the save of found files
// as books.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "config/file.hpp"
#include "platform/file_tree.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/capture_log.hpp"
#include "support/on_screen.hpp"
#include "ui/rounded.hpp"
#include "walkers/book_names.hpp"
#include "walkers/cache_window.hpp"
#include "walkers/folder_text.hpp"
#include "walkers/holder.hpp"
#include "walkers/marquee.hpp"
#include "walkers/search_window.hpp"

using testing_support::from_utf8;
using testing_support::utf8;
using testing_support::AppRun;
using testing_support::pump_until;
using testing_support::read_bytes;
using testing_support::write_bytes;
namespace fs = std::filesystem;

namespace {

// Starts a config.ini with its heading line, which ends in CR LF. `lines` is appended as it is, so
// each line in it must bring its own "\r\n"; an empty string gives a file with the heading alone.
std::string config_with(const std::string& lines) { return "###Vellumry工具專用設定檔###\r\n" + lines; }

// Takes a Tcl list apart by its elements rather than at spaces, so a row such as "/c/c d.exe" or
// "{a b}" comes back as one string, exactly as it was put in.
std::vector<std::string> texts_of(const ui::Obj& list) {
    std::vector<std::string> out;
    for (const ui::Obj& o : list.elements()) out.push_back(o.str());
    return out;
}

// Asks the widget itself through `cget`. The answer is text also for numbers and switches, so
// callers compare with "15" or "0", not with integers.
std::string option(ui::Host& h, const std::string& widget, const std::string& name) {
    return h.str({widget, "cget", name});
}

// What the user sees of a box: "kind|title|text".
std::vector<std::string> boxes(const ui::FakeDialogs& fake) {
    // Keeps the order in which the boxes came. Folder dialogs are recorded too, as
    // "choose_directory||" with an empty title and text, and that is why many tests clear
    // `r.fake.calls` after choosing folders and before the step they want to count.
    std::vector<std::string> out;
    for (const auto& c : fake.calls) out.push_back(c.kind + "|" + c.title + "|" + c.text);
    return out;
}

// Runs what `widget` has bound to `event`, as Tk does when the event comes: key and focus events
// reach a window only while the test's application holds the display's focus, which tests running
// side by side on one display take from each other.
void fire(ui::Host& h, const std::string& widget, const std::string& event) {
    // The inner call fetches the script bound to the event and the outer one runs it at Tcl's
    // global level. Nothing replaces % fields in the script, as Tk would for a real event, and
    // bindings of the widget's class do not run. Where nothing is bound the script is empty, so a
    // missing binding shows only through the effect that fails to come.
    h.call({"uplevel", "#0", h.call({"bind", widget, event})});
}

// Where the focus of `window`'s top-level stands (remembered by Tk also while another application
// holds the display's focus). `focus_on` puts it on a widget inside, so that a later focus request of
// the window shows.
std::string last_focus(ui::Host& h, const std::string& window) { return h.str({"focus", "-lastfor", window}); }
void focus_on(ui::Host& h, const std::string& widget) { h.call({"focus", widget}); }

// What the window manager shows of a top-level window: its title, and an icon with visible pixels.
void expect_title_and_icon(ui::Host& h, const std::string& window, const std::string& title) {
    auto shown = testing_support::shown_window(h, window);
    // An ASSERT in a helper leaves the helper alone: the calling test is marked as failed but goes
    // on with its next line.
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->title, title);
    const testing_support::WindowIcon& icon = shown->icon;
    EXPECT_GT(icon.width * icon.height, 0u);
    // The width is widened before the multiplication, so the product is taken as size_t. The pixel
    // data must have exactly this length; the check after it rules out an icon that is there but
    // wholly transparent.
    EXPECT_EQ(icon.pixels, static_cast<size_t>(icon.width) * icon.height);
    EXPECT_GT(icon.opaque, 0u);
}

// A row of buttons: text, colours, the grooved border, always usable, and its grid column.
struct ButtonLook {
    // A reference to the window object's own string, not a copy: a row must be used up while that
    // window object still exists, as it is within one call of `expect_buttons`.
    const std::string& path;
    const char *text, *background, *foreground;
    int column;
};
void expect_buttons(ui::Host& h, std::initializer_list<ButtonLook> buttons) {
    for (const ButtonLook& b : buttons) {
        // Puts the button's text into each failure message, since the checks below are the same
        // for every row of the table.
        SCOPED_TRACE(b.text);
        EXPECT_EQ(h.str({b.path, "cget", "-text"}), b.text);
        EXPECT_EQ(h.str({b.path, "cget", "-background"}), b.background);
        EXPECT_EQ(h.str({b.path, "cget", "-foreground"}), b.foreground);
        EXPECT_EQ(h.str({b.path, "cget", "-relief"}), "groove");
        EXPECT_EQ(h.str({b.path, "cget", "-borderwidth"}), "2");
        EXPECT_EQ(h.str({b.path, "cget", "-state"}), "normal");
        // `grid info` answers with a dictionary of layout options. For a button that was never
        // gridded it is empty, and looking up a key in it is a Tcl error rather than a wrong
        // number.
        EXPECT_EQ(h.str({"dict", "get", h.call({"grid", "info", b.path}), "-row"}), "0");
        EXPECT_EQ(h.str({"dict", "get", h.call({"grid", "info", b.path}), "-column"}), std::to_string(b.column));
    }
}

bool mapped(ui::Host& h, const std::string& window) { return h.str({"winfo", "ismapped", window}) == "1"; }

// What the window manager's close button does to a top-level window.
void close_by_window_manager(ui::Host& h, const std::string& window) {
    // The window manager must hold the window before its close button can be pressed. If it does
    // not, this helper returns without pressing, and the caller's own wait for the window to go
    // fails as well.
    ASSERT_TRUE(testing_support::shown_window(h, window));
    testing_support::press_close(h, window);
}

// Does by script what a click on a row does. `selection set` adds to what is selected, so the old
// selection is cleared first; rows count from 0.
void select_row(ui::Host& h, const std::string& listbox, int row) {
    h.call({listbox, "selection", "clear", 0, "end"});
    h.call({listbox, "selection", "set", row});
    // Tk sends this event when a user changes the selection, not when a script does. Without it
    // the window's reaction, such as clearing the other list's selection, would not run.
    h.call({"event", "generate", listbox, "<<ListboxSelect>>"});
    h.update();
}

// Makes the parent folders first, so tests can name deep paths directly. The default content is
// the single byte "x", which a copy test reads back at the destination.
void make_file(const fs::path& p, const std::string& bytes = "x") {
    fs::create_directories(p.parent_path());
    write_bytes(p, bytes);
}

// Holds every listing of a folder named `name` until released, or until `release_when` holds: a job
// that meets it keeps running for as long as the test wants.
class Gate {
public:
    // `name` is the last part of a path, so a folder of that name is held at whatever depth it
    // lies. Without `release_when` the gate opens through `release` or the destructor alone.
    explicit Gate(std::string name, std::function<bool()> release_when = nullptr)
        : name_(std::move(name)), release_when_(std::move(release_when)) {
        // The hook captures `this`, so it must be taken away before the Gate's members go; the
        // destructor does that. It returns 0 on each path: the gate delays a listing but injects
        // no error into it.
        platform::tree::set_fault([this](platform::tree::Op op, std::string_view path) {
            if (op != platform::tree::Op::list_dir || platform::tree::file_name_of(path) != name_) return 0;
            // This runs on the thread that does the listing, while the test calls `reached` and
            // `release` from its own. The wait below gives the mutex up while it sleeps, so those
            // calls are not blocked by a held listing.
            std::unique_lock lock(mutex_);
            // Counts arrivals and is not lowered again, so `reached` stays true after the release.
            // The wait that follows wakes every 5 ms because `release_when_` can become true
            // without a notification; once `open_` is set, later listings pass without waiting.
            ++waiting_;
            while (!open_ && !(release_when_ && release_when_())) cv_.wait_for(lock, std::chrono::milliseconds(5));
            return 0;
        });
    }
    // Opens the gate before removing the hook, so a test body that leaves early at a failed ASSERT
    // does not leave a job waiting for good. A Gate declared inside the body goes before the
    // application ends its jobs.
    ~Gate() {
        release();
        platform::tree::set_fault(nullptr);
    }
    // Works one way: the gate cannot be shut again, and a second call, such as the destructor's
    // after a test's own, changes nothing.
    void release() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // True from the first held listing on. A test that waits for it knows that the job has started
    // and is in the middle of its walk, so what it does next happens during a running job.
    bool reached() {
        std::lock_guard lock(mutex_);
        return waiting_ > 0;
    }

private:
    std::string name_;
    // Called on the listing thread with `mutex_` held. It must not call `reached` or `release`,
    // which would lock the same mutex again, and what it reads must be fit for reading from
    // another thread.
    std::function<bool()> release_when_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

// The status label's texts over `ms` milliseconds, each change once; then, while fewer than
// `at_least` texts were seen, on until there are that many (a loaded machine's timers come late,
// never early) or 10 seconds have passed.
// `at`, when given, gets the moment each text was first seen.
std::vector<std::string> watch_label(ui::Host& h, const std::string& label, int ms, size_t at_least = 0,
                                     std::vector<std::chrono::steady_clock::time_point>* at = nullptr) {
    // The text at the start is the first entry, so the result is never empty and `seen.back()` is
    // valid. A result of one entry means that the label did not change during the watch.
    std::vector<std::string> seen{h.str({label, "cget", "-text"})};
    auto start = std::chrono::steady_clock::now();
    // `at` gets one entry for each entry of `seen`, beginning here, so the same index names a text
    // and its moment in both lists.
    if (at) *at = {start};
    auto end = start + std::chrono::milliseconds(ms), latest = start + std::chrono::seconds(10);
    // Up to `end` the loop runs in any case; after it, only while texts are lacking. With 1700 ms
    // and at_least 3, a watch that has seen two texts by then goes on until the third comes or 10
    // seconds have passed since the start. With the default 0 it stops at `ms`.
    for (auto now = start; now < end || (seen.size() < at_least && now < latest); now = std::chrono::steady_clock::now()) {
        // The label changes only when events are handled, so the watch has to run the event loop
        // itself. The label is read after each event rather than after a batch, to catch texts
        // that follow closely; the short sleep keeps an idle loop from spinning.
        if (!h.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::string text = h.str({label, "cget", "-text"});
        // Compared with the last text alone: a text that comes back after another one is recorded
        // again, so a full turn of a marquee does not end the list.
        if (text != seen.back()) {
            seen.push_back(text);
            if (at) at->push_back(std::chrono::steady_clock::now());
        }
    }
    return seen;
}

// One marquee turns the label's `idle` text, watched for 1.7 s (on until it has turned twice): every
// change is the idle text turned one more character. A step of more than one character is a turn
// whose timer came late on a loaded machine (Tcl runs every timer that is due at once): it is taken
// only after a wait of about half a second for each character more. The changes come half a second
// apart at the least, so the watch's length bounds how many there are: a watch that itself ran late
// (a loaded machine held the loop) may see more than 1.7 s would.
void expect_one_marquee(ui::Host& h, const std::string& label, const std::string& idle) {
    std::vector<std::chrono::steady_clock::time_point> at;
    std::vector<std::string> seen = watch_label(h, label, 1700, 3, &at);
    // Taken after the watch has returned, so it includes all time the watch ran over, and the
    // bound on the number of changes below grows with it.
    auto watched = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - at[0]).count();
    // Three texts are the one at the start and two turns. Less would leave no pair of marquee
    // texts for the step check in the loop below.
    ASSERT_GE(seen.size(), 3u) << "the marquee turns";
    std::string moments;
    for (const auto& t : at)
        moments += " " + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(t - at[0]).count());
    // A watch of 1700 ms allows 2 + 1700 / 480 = 5 texts: the one at the start and four changes.
    // Dividing by 480 instead of 500 leaves a little room. Two marquees turning the same label at
    // their own moments would make about seven changes and exceed it.
    EXPECT_LE(seen.size(), static_cast<size_t>(2 + watched / 480))
        << "one step every half second, over " << watched << " ms; changes at (ms)" << moments;
    for (size_t i = 1; i < seen.size(); ++i) {
        bool idle_form = false;
        // The idle texts passed here have nine characters, six and three spaces, so 0 to 8 covers
        // every rotation. An idle text of another length needs this 9 and the ones in the step
        // search changed with it.
        for (size_t k = 0; k < 9; ++k) idle_form = idle_form || seen[i] == walkers::rotate_left(idle, k);
        EXPECT_TRUE(idle_form) << seen[i];
        // The first entry is whatever the label showed when the watch began, possibly the status
        // of a job, so the change from it to the second is not measured as a step.
        if (i > 1) {
            // Finds the smallest rotation that leads from the previous text to this one; 9 means
            // that none does. A step of 3 is accepted only after (3 - 1) * 400 = 800 ms, while a
            // step of 1 needs no minimum wait.
            size_t step = 1;
            while (step < 9 && seen[i] != walkers::rotate_left(seen[i - 1], step)) ++step;
            auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
            EXPECT_TRUE(step == 1 || (step < 9 && waited >= static_cast<long long>(step - 1) * 400))
                << "a step of " << step << " characters after " << waited << " ms: " << seen[i - 1] << " -> " << seen[i];
        }
    }
}

} // namespace

// ---- what the windows make of folders and found files ----

TEST(WalkerTexts, TheDisplayFormCountsCharacters) {
    // The limit is 30 characters: 30 stay whole, and 31 become the first 27 and three dots. Thirty
    // "書" are 90 bytes and must stay whole too, which a count of bytes would get wrong. In the
    // last row the folders take 18 characters, so nine z remain before the dots.
    const std::string thirty(30, 'a');
    const std::string cjk30 = [] {
        std::string s;
        for (int i = 0; i < 30; ++i) s += "書";
        return s;
    }();
    struct Row {
        std::string folder, shown;
    } rows[] = {
        {"", ""},
        {"/books", "/books"},
        {thirty, thirty},
        {thirty + "b", std::string(27, 'a') + "..."},
        {cjk30, cjk30},
        {cjk30 + "x", cjk30.substr(0, 27 * 3) + "..."},
        {"/a b/{x}/[exec x]/" + std::string(20, 'z'), "/a b/{x}/[exec x]/zzzzzzzzz..."},
    };
    for (const Row& r : rows) EXPECT_EQ(walkers::display_form(r.folder), r.shown) << r.folder;
    EXPECT_EQ(walkers::display_form("/bad\xff"), "/bad\xef\xbf\xbd") << "a byte that is not UTF-8 shows as U+FFFD";
}

TEST(WalkerTexts, NetworkSharesAreTheDrivePartRuleAndGvfsSmbMounts) {
    // A share needs both server and share name: "//server/share/books" gives "//server/share", but
    // "//server/" gives nothing. A drive letter is a drive part without being a network share, and
    // the GVfs rows are the reverse, so neither answer can be derived from the other. The GVfs
    // form wants a numeric user folder and an smb-share mount; sftp and /mnt/nfs count as local.
    struct Row {
        std::string path, drive;
        bool network;
    } rows[] = {
        {"D:/Games", "D:", false},
        {"Z:/books", "Z:", false},
        {"//server/share/books", "//server/share", true},
        {"\\\\server\\share", "\\\\server\\share", true},
        {"//server/share", "//server/share", true},
        {"//server", "", false},
        {"//server/", "", false},
        {"///x/y", "", false},
        {"/home/user/books", "", false},
        {"/mnt/nfs/books", "", false},
        {"/run/user/1000/gvfs/smb-share:server=nas,share=books/x", "", true},
        {"/run/user/0/gvfs/smb-share:server=nas,share=books", "", true},
        {"/run/user/1000/gvfs/sftp:host=nas", "", false},
        {"/run/user/x/gvfs/smb-share:server=nas", "", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(walkers::drive_part(r.path), r.drive) << r.path;
        EXPECT_EQ(walkers::on_network_share(r.path), r.network) << r.path;
    }
}

TEST(WalkerTexts, FoundFilesAreNamedByBaseNameWithNumbersForRepeats) {
    using Books = std::vector<std::pair<std::string, std::string>>;
    // Only the last extension is cut, and a name that is nothing but ".exe" stays whole. Names
    // differ by letter case. In the second row set "/b/game (1).exe" has already taken "game (1)",
    // so the third row, wanting "game", moves on to "game (2)".
    struct Row {
        const char* what;
        std::vector<std::string> rows;
        Books books;
    } rows[] = {
        {"repeats", {"C:/a/game.exe", "C:/b/game.exe", "C:/c/game.exe"},
         {{"game", "C:/a/game.exe"}, {"game (1)", "C:/b/game.exe"}, {"game (2)", "C:/c/game.exe"}}},
        {"a numbered name among the rows", {"/a/game.exe", "/b/game (1).exe", "/c/game.exe"},
         {{"game", "/a/game.exe"}, {"game (1)", "/b/game (1).exe"}, {"game (2)", "/c/game.exe"}}},
        {"the same path twice", {"/x/setup.exe", "/x/setup.exe"},
         {{"setup", "/x/setup.exe"}, {"setup (1)", "/x/setup.exe"}}},
        {"letter case", {"/x/Game.exe", "/x/game.exe"}, {{"Game", "/x/Game.exe"}, {"game", "/x/game.exe"}}},
        {"dots", {"/x/.exe", "/x/setup.x64.exe", "/x/readme", "/x/archive.tar.gz"},
         {{".exe", "/x/.exe"}, {"setup.x64", "/x/setup.x64.exe"}, {"readme", "/x/readme"}, {"archive.tar", "/x/archive.tar.gz"}}},
        {"hostile names", {"/x/[exec x].exe", "/x/{a b}.exe", "/x/書 本.txt"},
         {{"[exec x]", "/x/[exec x].exe"}, {"{a b}", "/x/{a b}.exe"}, {"書 本", "/x/書 本.txt"}}},
    };
    for (const Row& r : rows) EXPECT_EQ(walkers::name_found_books(r.rows), r.books) << r.what;

    // Many repeats: each gets the next free number.
    std::vector<std::string> many(2000, "/x/a.exe");
    Books books = walkers::name_found_books(many);
    // The first row keeps the plain name, so with equal rows the row at index n carries the number
    // n: index 1999 is the 2000th row.
    EXPECT_EQ(books[0].first, "a");
    EXPECT_EQ(books[1999].first, "a (1999)");
}

TEST(WalkerTexts, TheMarqueeRotatesByCharacter) {
    // The step is one character, not one byte: 尚 is three bytes in UTF-8 and moves as a whole. A
    // count beyond the length wraps round, so 3 on "ab" acts as 1, and the empty text is returned
    // as it is.
    EXPECT_EQ(walkers::rotate_left("尚未開始搜索   ", 1), "未開始搜索   尚");
    EXPECT_EQ(walkers::rotate_left("尚未開始搜索   ", 9), "尚未開始搜索   ");
    EXPECT_EQ(walkers::rotate_left("ab", 3), "ba");
    EXPECT_EQ(walkers::rotate_left("", 1), "");
}

// A window of kind W opened in a running application, on a temporary tree.
template <class W>
class WalkerWindowTest : public ::testing::Test {
protected:
    // Lives longer than the run inside `with_window`, so a test can still check `r.fake.calls`
    // after the application has ended. The test framework builds the fixture anew for each test,
    // so no calls or files carry over.
    AppRun r;
    testing_support::TempDir tree;

    static constexpr bool search = std::is_same_v<W, walkers::SearchWindow>;
    // The two branches return different types, so the choice must be `if constexpr` in a template:
    // the branch not taken is dropped instead of failing to compile. Each call opens one more
    // window.
    static W& open(shell::Vellumry& app) {
        if constexpr (search) return app.dez_search_book();
        else return app.cache_book();
    }
    // Both holders have the same type, so an ordinary choice does here. A holder belongs to the
    // application, not to a window: two search windows share one, which is why a second start can
    // meet the first window's job.
    static walkers::JobHolder& jobs(shell::Vellumry& app) {
        return search ? app.walkers().search_jobs() : app.walkers().copy_jobs();
    }

    // Runs `body` on a new window, once it shows.
    void with_window(const std::function<void(shell::Vellumry&, ui::Host&, W&)>& body,
                     std::vector<std::string> argv = {"--no-background"}) {
        // The body runs inside the application's run and gets references that hold only there. The
        // waiting ASSERT leaves just this lambda, so if the window does not show, `body` is not
        // called and the failure is reported from here.
        r.run(argv, [&](shell::Vellumry& app) {
            W& w = open(app);
            ASSERT_TRUE(pump_until(app.host(), [&] { return mapped(app.host(), w.path()); }));
            app.host().update();
            body(app, app.host(), w);
        });
    }
    // Waits until the job last started has ended and a box has come after the first `boxes_before`.
    bool job_ends(shell::Vellumry& app, size_t boxes_before) {
        // Waits for both, as the job's end and its box are seen separately. `boxes_before` must
        // count all calls recorded so far, refused questions included: after two questions a test
        // passes 2. A job that was stopped shows no box, so waiting for it this way would run into
        // the 15 second limit.
        return pump_until(app.host(), [&] { return !jobs(app).running() && r.fake.calls.size() > boxes_before; }, 15000);
    }
};

// ---- the quick-search window ----

class SearchWindowTest : public WalkerWindowTest<walkers::SearchWindow> {
protected:
    // Chooses `folder` through the folder dialog.
    void choose(ui::Host& h, walkers::SearchWindow& w, const std::string& folder) {
        // The fake dialog hands out one folder for each call and is empty afterwards, so pressing
        // the button again without refilling it acts as Cancel. Each call also leaves one entry in
        // `r.fake.calls`.
        r.fake.directories = {folder};
        h.call({w.filedialog_btn, "invoke"});
    }
    // Types `name` into the filter-name entry and presses Return there.
    void add_filter(ui::Host& h, walkers::SearchWindow& w, const std::string& name) {
        // The order a user would cause: the focus empties the placeholder, setting the variable
        // stands for typing, and Return moves the text to the list and empties the entry.
        // `Obj::text` passes the name as plain text, so "[exec x]" is not run as a command.
        fire(h, w.entry, "<FocusIn>");
        h.set_variable(w.entry_var, ui::Obj::text(name));
        fire(h, w.entry, "<Return>");
    }
    // Reads the Tcl variable behind the listbox. Tests set the same variable to put rows in
    // without running a search.
    std::vector<std::string> found(ui::Host& h, walkers::SearchWindow& w) { return texts_of(h.get_variable(w.found_list)); }
    std::vector<std::string> filters(ui::Host& h, walkers::SearchWindow& w) {
        return texts_of(h.get_variable(w.filter_name_var));
    }
};

TEST_F(SearchWindowTest, ShowsItsWidgetsTextsColoursAndDefaults) {
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        EXPECT_EQ(h.str({"wm", "title", w.dez_window}), "DEZ 快速搜索");
        ASSERT_TRUE(pump_until(h, [&] { return mapped(h, w.dez_window); }));
        h.update();
        // A lower bound, compared as numbers: the window may come out larger than asked, for
        // instance when its contents need more room.
        EXPECT_GE(std::stoi(h.str({"winfo", "width", w.dez_window})), 1180);
        EXPECT_GE(std::stoi(h.str({"winfo", "height", w.dez_window})), 800);
        expect_title_and_icon(h, w.dez_window, "DEZ 快速搜索");
        expect_buttons(h, {
                              {w.start_search_btn, "開始搜索", "#85e2ff", "black", 0},
                              {w.filedialog_btn, "修改搜索路徑", "#85e2ff", "black", 1},
                              {w.delete_now_selected_item_btn, "刪除選取項目", "#ffe645", "black", 2},
                              {w.stop_search_process_btn, "強制停止搜索", "red", "white", 4},
                              {w.save_all_books_btn, "保存找到的書籍", "#03f0fc", "black", 5},
                          });
        // Column 3 is the one left out of the button table above: the filter-name entry stands
        // between the buttons of columns 2 and 4.
        EXPECT_EQ(h.str({"dict", "get", h.call({"grid", "info", w.entry}), "-column"}), "3");
        // The placeholder is real text in the entry, not a decoration, so reading the entry
        // returns it; the gray colour is what sets it apart from typed text.
        EXPECT_EQ(h.str({w.entry, "get"}), "加入識別名稱");
        EXPECT_EQ(option(h, w.entry, "-foreground"), "gray");
        EXPECT_EQ(option(h, w.entry, "-width"), "15");

        // One row for each switch: its widget, the variable behind it, its text, its value when
        // the window opens and its Tk state. "active" is a matter of looks in Tk and still takes
        // clicks, unlike "disabled".
        struct Switch {
            const std::string &button, &variable;
            const char* text;
            const char* at_start;
            const char* state;
        } switches[] = {
            {w.file_must_be_executable, w.file_must_be_executable_var, "檔案必須是可執行檔\n(.exe檔)", "1", "active"},
            {w.file_name_must_be_same_as_filter_name, w.file_name_must_be_same_as_filter_name_var,
             "檔案名稱必須和識別\n名稱完全相同", "0", "normal"},
            {w.compare_from_end_to_start, w.compare_from_end_to_start_var, "從檔案名稱尾部到\n開頭開始比對", "0", "normal"},
            {w.calculate_number_of_files, w.calculate_number_of_files_var,
             "計算指定搜索路徑檔案數量\n(如果檔案很多不推薦使用)", "0", "active"},
            {w.print_file_path_info_to_stdout, w.print_file_path_info_to_stdout_var,
             "向標準輸出流輸出遞歸資訊\n(Debug專用)", "0", "active"},
        };
        for (const Switch& s : switches) {
            EXPECT_EQ(option(h, s.button, "-text"), s.text);
            EXPECT_EQ(h.get_variable(s.variable).str(), s.at_start) << s.text;
            EXPECT_EQ(option(h, s.button, "-variable"), s.variable);
            EXPECT_EQ(option(h, s.button, "-state"), s.state) << s.text;
        }
        EXPECT_EQ(option(h, w.work_search_dir_info, "-text"), "尚未指定路徑");
        EXPECT_EQ(h.get_variable(w.custom_ext_name_var).str(), "");
        EXPECT_EQ(h.get_variable(w.work_search_dir).str(), "");
        EXPECT_EQ(h.get_variable(w.progress_var).str(), "0");
        EXPECT_EQ(option(h, w.progress_bar, "-orient"), "horizontal");
        // While the bar is bound to no variable, writing `progress_var` does not move it. The
        // search test further down finds it bound after a search that counts files.
        EXPECT_EQ(option(h, w.progress_bar, "-variable"), "") << "bound to no variable at first";
        EXPECT_EQ(found(h, w), std::vector<std::string>{});
        EXPECT_EQ(filters(h, w), std::vector<std::string>{});
        for (const std::string& list : {w.found_book_listbox, w.filter_name_listbox}) {
            // With this off, a listbox keeps its selection when text is selected in some other
            // widget. Browse mode limits the selection to one row, which is what the remove button
            // works on.
            EXPECT_EQ(option(h, list, "-exportselection"), "0");
            EXPECT_EQ(option(h, list, "-selectmode"), "browse");
        }
        // The help text, word for word, among the window's labels.
        const std::string help =
            "當檔案名稱和列表內任一識別名稱相通時，搜索器會\n將其加入找到的書籍列表。\n註:如果部分相同也會被加入，可透過修改過濾器\n"
            "設定來更換模式\n\n如果想允許檔案只要是此副檔名(例如.mp4)就可被加入列表\n，可透過加入(*.mp4)來使設定生效(記得去掉'()'括號)\n";
        bool help_shown = false;
        std::vector<std::string> captions;
        // Goes through the whole widget tree and picks labels by their text, so a caption may move
        // to another frame without breaking the test. It is a std::function because a lambda needs
        // a name it can call itself by.
        std::function<void(const std::string&)> walk = [&](const std::string& widget) {
            for (const std::string& child : texts_of(h.call({"winfo", "children", widget}))) {
                // "Label" is the class of the classic Tk label; a themed one reports "TLabel" and
                // would be passed over.
                if (h.str({"winfo", "class", child}) == "Label") {
                    captions.push_back(option(h, child, "-text"));
                    help_shown = help_shown || captions.back() == help;
                }
                walk(child);
            }
        };
        walk(w.dez_window);
        EXPECT_TRUE(help_shown);
        for (const char* caption : {"找到的書籍:", "篩選關鍵字列表:", "過濾器", "自訂副檔名\n(所有檔案必須是此副檔名)", "進度顯示"})
            EXPECT_NE(std::find(captions.begin(), captions.end(), caption), captions.end()) << caption;
        (void)app;
    });
    EXPECT_TRUE(r.fake.calls.empty());
}

TEST_F(SearchWindowTest, EachOpeningIsAWindowOfItsOwn) {
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& first) {
        app.btn_list()[2]->invoke(); // "快速搜索"
        int windows = 0;
        // Counts the main window's children by the start of their path. Two are expected here: the
        // one `with_window` opened and the one from the button. The window opened below as
        // `second` comes after this count.
        for (const std::string& child : texts_of(h.call({"winfo", "children", "."})))
            windows += child.rfind(".dez_search", 0) == 0;
        EXPECT_EQ(windows, 2);
        walkers::SearchWindow& second = app.dez_search_book();
        choose(h, first, "/first");
        // Each window gets a different change, and each is then checked for the other's. Variables
        // shared between the windows would show as a folder in the second or a filter in the
        // first.
        add_filter(h, second, "only in the second");
        EXPECT_EQ(h.get_variable(second.work_search_dir).str(), "");
        EXPECT_EQ(filters(h, first), std::vector<std::string>{});
        EXPECT_NE(first.dez_window, second.dez_window);
    });
    EXPECT_EQ(boxes(r.fake), (std::vector<std::string>{"choose_directory||"})) << "no box about a missing feature";
}

TEST_F(SearchWindowTest, TheFolderDialogSetsTheFolderAndItsDisplayForm) {
    with_window([&](shell::Vellumry&, ui::Host& h, walkers::SearchWindow& w) {
        // Thirty characters with the slash, the longest path that the label shows whole.
        const std::string thirty = "/" + std::string(29, 'a');
        choose(h, w, thirty);
        EXPECT_EQ(h.get_variable(w.work_search_dir).str(), thirty);
        EXPECT_EQ(option(h, w.work_search_dir_info, "-text"), "目前路徑:\n" + thirty);
        // The part before the z run is 19 characters long, so the cut at 27 keeps eight z. The
        // variable keeps the full path, since the search needs the real folder and not its
        // shortened form.
        const std::string long_one = "/書/[exec x]/{b}/ c " + std::string(20, 'z');
        choose(h, w, long_one);
        EXPECT_EQ(h.get_variable(w.work_search_dir).str(), long_one) << "kept whole";
        EXPECT_EQ(option(h, w.work_search_dir_info, "-text"), "目前路徑:\n/書/[exec x]/{b}/ c zzzzzzzz...");
        // Cancelled: nothing changes.
        focus_on(h, w.custom_ext_name_entry);
        // Pressed directly, not through `choose`: the fake has no folder left to give, so the
        // dialog returns nothing, as it does when cancelled. The focus was moved inside the window
        // before, so that its return to the top level can be seen.
        h.call({w.filedialog_btn, "invoke"});
        EXPECT_EQ(h.get_variable(w.work_search_dir).str(), long_one);
        EXPECT_EQ(option(h, w.work_search_dir_info, "-text"), "目前路徑:\n/書/[exec x]/{b}/ c zzzzzzzz...");
        EXPECT_EQ(last_focus(h, w.dez_window), w.dez_window) << "the window takes the focus back";
    });
    EXPECT_EQ(boxes(r.fake), (std::vector<std::string>(3, "choose_directory||")));
}

TEST_F(SearchWindowTest, TheFilterEntryAddsNamesAsTypedAndKeepsItsPlaceholder) {
    with_window([&](shell::Vellumry&, ui::Host& h, walkers::SearchWindow& w) {
        // `bind` without an event lists the bound events in Tk's own spelling, which turns
        // <Return> into <Key-Return>. That is why the name looked for here differs from the one
        // fired below.
        const std::vector<std::string> events = texts_of(h.call({"bind", w.entry}));
        for (const char* event : {"<Key-Return>", "<FocusIn>", "<FocusOut>"})
            EXPECT_NE(std::find(events.begin(), events.end(), event), events.end()) << event;
        fire(h, w.entry, "<FocusIn>");
        EXPECT_EQ(h.get_variable(w.entry_var).str(), "") << "the placeholder goes when the entry gets the focus";
        EXPECT_EQ(option(h, w.entry, "-foreground"), "black");
        fire(h, w.entry, "<Return>");
        EXPECT_EQ(filters(h, w), std::vector<std::string>{}) << "an empty entry adds nothing";
        // Unbalanced braces, brackets and outer blanks would be split, run or trimmed if the list
        // were put together as a string; they survive only as proper list elements. "setup" stands
        // twice to show that repeats are not merged.
        const std::vector<std::string> names = {"setup", "setup", " blank ", "[exec x]", "{brace", "a}b", "書", "*.exe"};
        for (const std::string& name : names) {
            h.set_variable(w.entry_var, ui::Obj::text(name));
            fire(h, w.entry, "<Return>");
            EXPECT_EQ(h.get_variable(w.entry_var).str(), "");
        }
        EXPECT_EQ(filters(h, w), names) << "one row each, as typed, repeats kept";
        // Asks the listbox itself, where index 3 is the fourth name, to show that the widget
        // follows the variable.
        EXPECT_EQ(h.str({w.filter_name_listbox, "get", 3}), "[exec x]");
        // The entry was emptied by the last Return, so losing the focus brings the placeholder
        // back; with text in it, as further down, it does not.
        fire(h, w.entry, "<FocusOut>");
        EXPECT_EQ(h.get_variable(w.entry_var).str(), "加入識別名稱");
        EXPECT_EQ(option(h, w.entry, "-foreground"), "gray");
        fire(h, w.entry, "<FocusIn>");
        h.set_variable(w.entry_var, ui::Obj::text("typed"));
        fire(h, w.entry, "<FocusOut>");
        EXPECT_EQ(h.get_variable(w.entry_var).str(), "typed") << "typed text stays when the focus leaves";
        EXPECT_EQ(option(h, w.entry, "-foreground"), "black");
        // The placeholder typed as a name is emptied at the next focus.
        h.set_variable(w.entry_var, ui::Obj::text("加入識別名稱"));
        fire(h, w.entry, "<Return>");
        EXPECT_EQ(filters(h, w).back(), "加入識別名稱");
        // The same text as the placeholder, but typed. It survives losing the focus and is emptied
        // on gaining it, so the entry goes by the text and does not remember who wrote it.
        h.set_variable(w.entry_var, ui::Obj::text("加入識別名稱"));
        fire(h, w.entry, "<FocusOut>");
        fire(h, w.entry, "<FocusIn>");
        EXPECT_EQ(h.get_variable(w.entry_var).str(), "");
    });
}

TEST_F(SearchWindowTest, RemovingTakesTheSelectedRowOfEitherList) {
    with_window([&](shell::Vellumry&, ui::Host& h, walkers::SearchWindow& w) {
        h.set_variable(w.found_list, ui::Obj::list({ui::Obj::text("/a/[exec x].exe"), ui::Obj::text("/b/{x}.exe"),
                                                    ui::Obj::text("/c/c d.exe")}));
        for (const char* name : {"a", "b", "c"}) add_filter(h, w, name);
        // The button acts on whichever list has a selection, and with none it must leave both
        // alone.
        h.call({w.delete_now_selected_item_btn, "invoke"});
        EXPECT_EQ(found(h, w).size(), 3u) << "nothing selected: nothing changes";
        EXPECT_EQ(filters(h, w).size(), 3u);
        // Rows count from 0, so this takes "/b/{x}.exe", the middle one of the three.
        select_row(h, w.found_book_listbox, 1);
        h.call({w.delete_now_selected_item_btn, "invoke"});
        EXPECT_EQ(found(h, w), (std::vector<std::string>{"/a/[exec x].exe", "/c/c d.exe"}));
        EXPECT_EQ(filters(h, w).size(), 3u);
        // Selecting in one list clears the other's selection, also when text is selected elsewhere.
        select_row(h, w.found_book_listbox, 0);
        select_row(h, w.filter_name_listbox, 2);
        h.call({w.custom_ext_name_entry, "insert", 0, ".exe"});
        // Selecting text in an entry normally takes over the display's shared selection. A listbox
        // that exported its own would lose it at this moment, and the remove button below would
        // find nothing to remove.
        h.call({w.custom_ext_name_entry, "selection", "range", 0, "end"});
        EXPECT_TRUE(h.call({w.found_book_listbox, "curselection"}).elements().empty());
        EXPECT_EQ(texts_of(h.call({w.filter_name_listbox, "curselection"})), std::vector<std::string>{"2"});
        h.call({w.delete_now_selected_item_btn, "invoke"});
        EXPECT_EQ(filters(h, w), (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(found(h, w).size(), 2u);
    });
    EXPECT_TRUE(r.fake.calls.empty()) << "no message";
}

TEST(SearchWindow, StartsAreRefusedInOrderWithoutAJob) {
    // The boxes come in a fixed order: first the debug warning and its question, when the debug
    // console and the per-file switch are both on, then the check of the folder. In the row "both,
    // yes" one yes leads past two boxes to the third; in "both, no" the start ends after two. The
    // warning uses up no answer, only the question does.
    struct Row {
        const char* what;
        std::vector<std::string> argv;
        bool per_file;
        std::string folder;
        std::deque<bool> answers;
        std::vector<std::string> shown;
        bool folder_kept = true;
    };
    const std::string debug_warning =
        "warning|警告|在開啟Debug視窗時使用DEZ搜索\n(且打開向標準輸出流輸出遞歸資訊功能)會導致\n視窗更新堵塞甚至停止運行(直到搜索結束)。";
    const std::string no_folder = "warning|警告|尚未選取路徑或路徑不可用!";
    const std::string network =
        "warning|警告|不能在網路硬碟進行搜索!\n請為在 設定>掛載網路硬碟 為其分配一個磁碟機代號再嘗試搜索。";
    const std::string sure = "yes_no|資訊|您確定要繼續嗎?";
    const Row rows[] = {
        {"no folder", {"--no-background"}, false, "", {}, {no_folder}},
        {"per-file lines without the debug console", {"--no-background"}, true, "", {}, {no_folder}},
        {"the debug console without per-file lines", {"--no-background", "--debug-mode"}, false, "", {}, {no_folder}},
        {"both, no", {"--no-background", "--debug-mode"}, true, "", {false}, {debug_warning, sure}},
        {"both, yes", {"--no-background", "--debug-mode"}, true, "", {true}, {debug_warning, sure, no_folder}},
        {"a share by its server", {"--no-background"}, false, "//nas/books", {}, {network}, false},
        {"a share by its server, backslashes", {"--no-background"}, false, "\\\\nas\\books\\x", {}, {network}, false},
        {"a GVfs SMB share", {"--no-background"}, false, "/run/user/0/gvfs/smb-share:server=nas,share=b", {}, {network},
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row needs an application of its own: the command line differs, and `last()` must be
        // null at the start to prove that no job was made.
        AppRun r;
        r.run(row.argv, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            walkers::SearchWindow& w = app.dez_search_book();
            ASSERT_TRUE(pump_until(h, [&] { return mapped(h, w.dez_window); }));
            h.set_variable(w.print_file_path_info_to_stdout_var, ui::Obj::integer(row.per_file));
            // The folder goes in through the dialog, so the label changes as it would for a user.
            // The dialog's own entry is then cleared, leaving the boxes of the start alone to
            // compare.
            if (!row.folder.empty()) {
                r.fake.directories = {row.folder};
                h.call({w.filedialog_btn, "invoke"});
                r.fake.calls.clear();
            }
            r.fake.answers = row.answers;
            focus_on(h, w.custom_ext_name_entry);
            h.call({w.start_search_btn, "invoke"});
            EXPECT_EQ(boxes(r.fake), row.shown);
            // Stronger than asking whether a job runs: null means that the holder has not been
            // given one at all, not even one that ended quickly.
            EXPECT_EQ(app.walkers().search_jobs().last(), nullptr) << "no job started";
            EXPECT_EQ(last_focus(h, w.dez_window), w.dez_window) << "the window takes the focus back";
            // A refused network share is forgotten: both the variable and the label return to
            // their first state. The second press therefore meets the warning about a missing
            // folder instead of the one about the share.
            if (!row.folder_kept) {
                EXPECT_EQ(option(h, w.work_search_dir_info, "-text"), "尚未指定路徑");
                EXPECT_EQ(h.get_variable(w.work_search_dir).str(), "");
                r.fake.calls.clear();
                h.call({w.start_search_btn, "invoke"});
                EXPECT_EQ(boxes(r.fake), std::vector<std::string>{no_folder}) << "the next start has no folder";
            }
        });
    }
}

// ---- saving found files as books ----

TEST_F(SearchWindowTest, SavingNamesEveryRowAndListsTheRefusedOnes) {
    // Written before the run, so the application loads the book "taken" at its start and the third
    // row below meets a name already in use.
    write_bytes(r.folder / "config.ini", config_with("Add>{taken}~{/old/taken.exe}\r\n"));
    // Four rows are refused: the taken name, a line break, a ">" and a double quote in the name.
    // Brackets, braces, blanks and Chinese characters pass. The last row wants "game (1)", which
    // the second "game.exe" has received by then, so it is saved as "game (1) (1)".
    const std::vector<std::string> rows = {
        "/a/game.exe", "/b/game.exe", "/c/taken.exe", "/d/[exec x].exe", "/e/{brace}.exe", "/f/書 本.txt",
        "/g/two\nlines.exe", "/h/a>b.exe", "/i/quote\"d.exe", "/j/ blank .exe", "/k/game (1).exe",
    };
    std::string config_after_first;
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        std::vector<ui::Obj> items;
        for (const std::string& row : rows) items.push_back(ui::Obj::text(row));
        h.set_variable(w.found_list, ui::Obj::list(items));
        focus_on(h, w.custom_ext_name_entry);
        h.call({w.save_all_books_btn, "invoke"});

        const std::string refused = "某些書籍加入失敗:\n"
                                    "taken: /c/taken.exe\n"
                                    "two\nlines: /g/two\nlines.exe\n"
                                    "a>b: /h/a>b.exe\n"
                                    "quote\"d: /i/quote\"d.exe\n"
                                    "\n如果您想要加入這些書籍，請刪除已被舊書籍占用的名稱，\n再嘗試保存一次。";
        EXPECT_EQ(boxes(r.fake), (std::vector<std::string>{"timed:info:200|資訊|保存中...", "warning|警告|" + refused}));
        // Collected as "name=path" in the catalogue's order: the book from the file first, then
        // the accepted rows in the order of the list.
        std::vector<std::string> books;
        for (const auto& book : app.catalogue().books_dict) books.push_back(std::string(book.name) + "=" + std::string(book.text));
        EXPECT_EQ(books, (std::vector<std::string>{"taken=/old/taken.exe", "game=/a/game.exe", "game (1)=/b/game.exe",
                                                   "[exec x]=/d/[exec x].exe", "{brace}=/e/{brace}.exe",
                                                   "書 本=/f/書 本.txt", " blank =/j/ blank .exe",
                                                   "game (1) (1)=/k/game (1).exe"}))
            << "config.ini read again: only what it holds";
        config_after_first = read_bytes(r.folder / "config.ini");
        for (const char* line : {"Add>{game}~{/a/game.exe}", "Add>{[exec x]}~{/d/[exec x].exe}", "Add>{書 本}~{/f/書 本.txt}"})
            EXPECT_NE(config_after_first.find(line), std::string::npos) << line;
        // Looks for a fragment of the name with the line break, so half of a refused entry written
        // to the file would be noticed too.
        EXPECT_EQ(config_after_first.find("lines"), std::string::npos);
        EXPECT_EQ(texts_of(h.get_variable(w.found_list)), rows) << "the rows stay";
        EXPECT_EQ(last_focus(h, w.dez_window), w.dez_window);

        // Again: every row is refused now, by its name.
        r.fake.calls.clear();
        // The names are worked out from the rows in the same way as before, so each one now meets
        // its own saved book. Renamed rows are listed under their numbered names, which is why the
        // check takes its names from `name_found_books`.
        h.call({w.save_all_books_btn, "invoke"});
        ASSERT_EQ(r.fake.calls.size(), 2u);
        EXPECT_EQ(r.fake.calls[1].kind, "warning");
        for (const auto& [name, path] : walkers::name_found_books(rows))
            EXPECT_NE(r.fake.calls[1].text.find(name + ": " + path + "\n"), std::string::npos) << name;
        EXPECT_EQ(read_bytes(r.folder / "config.ini"), config_after_first);
    });
}

TEST_F(SearchWindowTest, SavingEverythingSaysSoAndAnEmptyListSavesNothing) {
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        // An empty list ends at one warning; the short "saving" notice does not come up first.
        h.call({w.save_all_books_btn, "invoke"});
        EXPECT_EQ(boxes(r.fake), (std::vector<std::string>{"warning|警告|書籍列表是空的，已取消操作。"}));
        r.fake.calls.clear();
        // The same path twice is two books: the second one gets the name "setup (1)", and both
        // count.
        h.set_variable(w.found_list, ui::Obj::list({ui::Obj::text("/x/setup.exe"), ui::Obj::text("/x/setup.exe")}));
        h.call({w.save_all_books_btn, "invoke"});
        EXPECT_EQ(boxes(r.fake), (std::vector<std::string>{"timed:info:200|資訊|保存中...", "info|資訊|所有書籍保存成功!"}));
        EXPECT_EQ(app.catalogue().get_length_of_books(), 2u);
        EXPECT_TRUE(app.catalogue().check_if_book_exist("setup (1)"));
    });
}

TEST_F(SearchWindowTest, AFailedWriteRefusesEveryRowAndTheWindowGoneDuringTheNoticeSavesNothing) {
    write_bytes(r.folder / "config.ini", config_with(""));
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        // Read inside the run, so whatever the start of the application may do to the file is not
        // mistaken for an effect of saving.
        const std::string before = read_bytes(r.folder / "config.ini");
        h.set_variable(w.found_list, ui::Obj::list({ui::Obj::text("/x/a.exe"), ui::Obj::text("/x/b.exe")}));
        // Makes the next write fail with this text. The fault is cleared right after the button,
        // so that it cannot hit a later write of the same run.
        config::file::fail_next(config::file::Op::write, "[Errno 28] No space left on device");
        h.call({w.save_all_books_btn, "invoke"});
        config::file::clear_faults();
        ASSERT_EQ(r.fake.calls.size(), 2u);
        // Why comes before the list of books, which may run long.
        EXPECT_EQ(r.fake.calls[1].text, "某些書籍加入失敗:\n更新設定檔時發生錯誤。 [Errno 28] No space left on device\n"
                                        "a: /x/a.exe\nb: /x/b.exe\n\n如果您想要加入這些書籍，請刪除已被舊書籍占用的名稱，\n再嘗試保存一次。");
        EXPECT_EQ(app.catalogue().get_length_of_books(), 0u) << "read again from the unchanged file";
        EXPECT_EQ(read_bytes(r.folder / "config.ini"), before);

        r.fake.calls.clear();
        // Copied because the path is still needed after the window has been destroyed.
        const std::string view = w.dez_window;
        // `during` runs while a box is up, so the window goes in the middle of the button's own
        // handler. It holds references to locals of this body and is therefore reset as soon as
        // the press has returned.
        r.fake.during = [&](const ui::FakeDialogs::Call&) { h.call({"destroy", view}); };
        h.call({w.save_all_books_btn, "invoke"});
        r.fake.during = nullptr;
        EXPECT_EQ(r.fake.calls.size(), 1u) << "the notice only";
        EXPECT_EQ(read_bytes(r.folder / "config.ini"), before);
        EXPECT_FALSE(h.window_exists(view));
    });
}

// ---- the cache window ----

class CacheWindowTest : public WalkerWindowTest<walkers::CacheWindow> {
protected:
    // Answers two dialogs, source first, and so leaves two entries in `r.fake.calls`. The folders
    // need not exist for this; the paths are only stored.
    void choose(ui::Host& h, walkers::CacheWindow& w, const std::string& src, const std::string& dest) {
        r.fake.directories = {src};
        h.call({w.change_src_dir_btn, "invoke"});
        r.fake.directories = {dest};
        h.call({w.change_dest_dir_btn, "invoke"});
    }
};

TEST_F(CacheWindowTest, ShowsItsWidgetsTextsColoursAndDefaults) {
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::CacheWindow& w) {
        EXPECT_EQ(h.str({"wm", "title", w.FCache_window}), "緩存");
        EXPECT_GE(std::stoi(h.str({"winfo", "width", w.FCache_window})), 500);
        EXPECT_GE(std::stoi(h.str({"winfo", "height", w.FCache_window})), 320);
        expect_title_and_icon(h, w.FCache_window, "緩存");
        expect_buttons(h, {
                              {w.change_src_dir_btn, "更改緩存來源", "#85e2ff", "black", 0},
                              {w.change_dest_dir_btn, "更改緩存目的地", "#14db2e", "black", 1},
                              {w.start_cache_btn, "開始緩存", "#ffd500", "black", 2},
                              {w.stop_fcopy_btn, "中止緩存", "#db3214", "white", 3},
                          });
        EXPECT_EQ(option(h, w.sel_a_path_message, "-text"), "請先選擇要緩存的書籍路徑\n(檔案夾內可包含多個書籍)");
        EXPECT_EQ(option(h, w.print_file_path_info_to_stdout, "-text"), "向標準輸出流輸出遞歸資訊");
        EXPECT_EQ(option(h, w.calculate_number_of_files, "-text"), "計算指定搜索路徑檔案數量\n(如果檔案很多不推薦使用)");
        EXPECT_EQ(option(h, w.calculate_number_of_files, "-state"), "active");
        for (const std::string& v : {w.print_file_path_info_to_stdout_var, w.calculate_number_of_files_var, w.progress_var})
            EXPECT_EQ(h.get_variable(v).str(), "0");
        // Unlike in the search window, the bar is bound to its variable from the beginning.
        EXPECT_EQ(option(h, w.progress_bar, "-variable"), w.progress_var);
        EXPECT_EQ(option(h, w.progress_bar, "-mode"), "determinate");
        EXPECT_EQ(h.get_variable(w.src_dir).str(), "");
        EXPECT_EQ(h.get_variable(w.dest_dir).str(), "");
        (void)app;
    });
    EXPECT_TRUE(r.fake.calls.empty());
}

TEST_F(CacheWindowTest, FolderChoicesAreKeptWhenTheDialogIsCancelled) {
    with_window([&](shell::Vellumry&, ui::Host& h, walkers::CacheWindow& w) {
        choose(h, w, "/src/[exec x]", "/dest/{b} c");
        focus_on(h, w.start_cache_btn);
        // The fake has no folders left after `choose`, so both buttons get an empty answer and
        // neither variable may be overwritten by it.
        h.call({w.change_src_dir_btn, "invoke"}); // cancelled
        h.call({w.change_dest_dir_btn, "invoke"});
        EXPECT_EQ(h.get_variable(w.src_dir).str(), "/src/[exec x]");
        EXPECT_EQ(h.get_variable(w.dest_dir).str(), "/dest/{b} c");
        EXPECT_EQ(last_focus(h, w.FCache_window), w.FCache_window);
    });
}

TEST(CacheWindow, StartsAreRefusedInOrderWithoutAJob) {
    // The same order as for a search, with one folder check for two folders: a source without a
    // destination is refused just like the reverse, and with the same text.
    struct Row {
        const char* what;
        std::vector<std::string> argv;
        bool per_file;
        std::string src, dest;
        std::deque<bool> answers;
        std::vector<std::string> shown;
    };
    const std::string debug_warning =
        "warning|警告|在開啟Debug視窗時使用DEZ搜索\n(且打開向標準輸出流輸出遞歸資訊功能)會導致\n視窗更新堵塞甚至停止運行(直到搜索結束)。";
    const std::string no_folder = "warning|警告|尚未選取路徑!";
    const std::string sure = "yes_no|資訊|您確定要繼續嗎?";
    const Row rows[] = {
        {"no folder", {"--no-background"}, false, "", "", {}, {no_folder}},
        {"a source only", {"--no-background"}, false, "/src", "", {}, {no_folder}},
        {"a destination only", {"--no-background"}, false, "", "/dest", {}, {no_folder}},
        {"per-file lines without the debug console", {"--no-background"}, true, "", "", {}, {no_folder}},
        {"the debug console without per-file lines", {"--no-background", "--debug-mode"}, false, "", "", {}, {no_folder}},
        {"both, no", {"--no-background", "--debug-mode"}, true, "", "", {false}, {debug_warning, sure}},
        {"both, yes", {"--no-background", "--debug-mode"}, true, "", "", {true}, {debug_warning, sure, no_folder}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AppRun r;
        r.run(row.argv, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            walkers::CacheWindow& w = app.cache_book();
            ASSERT_TRUE(pump_until(h, [&] { return mapped(h, w.FCache_window); }));
            h.set_variable(w.print_file_path_info_to_stdout_var, ui::Obj::integer(row.per_file));
            // Set through the variables, not the dialogs, so `r.fake.calls` is still empty when
            // the start button is pressed and an empty folder can be given as such.
            h.set_variable(w.src_dir, ui::Obj::text(row.src));
            h.set_variable(w.dest_dir, ui::Obj::text(row.dest));
            r.fake.answers = row.answers;
            focus_on(h, w.stop_fcopy_btn);
            h.call({w.start_cache_btn, "invoke"});
            EXPECT_EQ(boxes(r.fake), row.shown);
            EXPECT_EQ(app.walkers().copy_jobs().last(), nullptr) << "no job started";
            // The window takes the focus back after the question, never after the folder warning.
            EXPECT_EQ(last_focus(h, w.FCache_window), row.answers.empty() ? w.stop_fcopy_btn : w.FCache_window);
        });
    }
}

// ---- searches started from the window ----

namespace {

// "搜索成功! ..." or "緩存成功! ..." with the count, whatever the seconds.
bool success_box(const ui::FakeDialogs::Call& call, const std::string& head, const std::string& tail) {
    // The text must begin with the head and a time whose seconds start with 0, so a job that took
    // ten seconds or more does not match. The tail carries the "seconds" character and the count;
    // the digits between the two are left open.
    return call.kind == "info" && call.title == "資訊" && call.text.rfind(head + "\n總共耗時 00小時:00分:0", 0) == 0 &&
           call.text.size() > tail.size() && call.text.ends_with(tail);
}

// The path of `parts` inside `folder`, joined by the system's rule (as the walkers join what they find).
std::string in(std::string folder, std::initializer_list<std::string> parts) {
    for (const std::string& part : parts) folder = platform::tree::join_path(folder, part);
    return folder;
}

// A folder's entries come in no fixed order, so results are compared sorted. The list is taken by
// value: sorting does not touch the caller's copy.
std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

} // namespace

TEST_F(SearchWindowTest, ASearchPublishesWhatItFoundAndReportsTheCount) {
    // Seven files are searched and five are found. The switch for .exe files is on by default, so
    // "setup.txt" is left out although its name matches, yet it still counts in the total of the
    // box.
    const std::string root = tree.str();
    for (const char* file : {"setup.exe", "setup.txt", "sub/setup.exe", "sub/readme.txt", "sub/deep/[exec x].exe",
                             "書 本/書.exe", "{a b}/setup.exe"})
        make_file(tree / file);
    testing_support::CaptureLog log;
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        choose(h, w, root);
        for (const char* name : {"setup", "[exec x]", "書"}) add_filter(h, w, name);
        // A row that was there before must go when the new results are published: the list is
        // replaced, not added to.
        h.set_variable(w.found_list, ui::Obj::list({ui::Obj::text("an earlier row")}));
        // Drops the entry of the folder dialog, so that 0 below means "no box yet" and the first
        // entry is the result of the search.
        r.fake.calls.clear();
        focus_on(h, w.custom_ext_name_entry);
        h.call({w.start_search_btn, "invoke"});
        ASSERT_TRUE(job_ends(app, 0));
        ASSERT_EQ(r.fake.calls.size(), 1u);
        EXPECT_TRUE(success_box(r.fake.calls[0], "搜索成功! ", "秒\n共搜索 7 個檔案。")) << r.fake.calls[0].text;
        EXPECT_EQ(sorted(found(h, w)), sorted({in(root, {"setup.exe"}), in(root, {"sub", "setup.exe"}),
                                               in(root, {"sub", "deep", "[exec x].exe"}), in(root, {"書 本", "書.exe"}),
                                               in(root, {"{a b}", "setup.exe"})}));
        EXPECT_EQ(h.str({w.found_book_listbox, "get", 0, "end"}).find("an earlier row"), std::string::npos);
        // The clean-up (posted after the job's end): the bar back at rest, the marquee turning again.
        EXPECT_TRUE(pump_until(h, [&] {
            return h.get_variable(w.progress_var).str() == "0" && option(h, w.progress_bar, "-mode") == "determinate";
        }));
        // One start when the window opened and one after the job. During the job the label shows
        // the status instead.
        EXPECT_EQ(w.marquee().starts(), 2);
        EXPECT_TRUE(pump_until(h, [&] { return option(h, w.search_info, "-text") != "正在搜索中..."; }, 2000));
        EXPECT_EQ(last_focus(h, w.dez_window), w.dez_window) << "the job's focus request";
        // Counting: the bar counts to the number of files.
        h.set_variable(w.calculate_number_of_files_var, ui::Obj::integer(1));
        // The second search of this run: one box has come already, so the wait below asks for more
        // than one. With counting on, the bar's maximum must be the number of all files, 7, not of
        // the five found.
        h.call({w.start_search_btn, "invoke"});
        ASSERT_TRUE(job_ends(app, 1));
        EXPECT_EQ(option(h, w.progress_bar, "-maximum"), "7");
        EXPECT_EQ(option(h, w.progress_bar, "-variable"), w.progress_var);
        EXPECT_TRUE(pump_until(h, [&] { return h.get_variable(w.progress_var).str() == "0"; }));
    });
    EXPECT_EQ(log.err(), "");
}

TEST_F(SearchWindowTest, FilesInFoldersNamedXColonAndYBackslashAreFoundAndSavedWhereTheyAre) {
    // Folder names such as x: and y\ are ordinary names on Linux: rows and books name files that are there.
    const std::string root = tree.str();
    make_file(tree / "x:" / "setup_colon.exe");
    make_file(tree / "y\\" / "setup_backslash.exe");
    make_file(tree / "y\\" / "x:" / "setup_deep.exe");
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        choose(h, w, root);
        // "setup" is enough for all three files, because the switch that asks for the whole name
        // is off by default.
        add_filter(h, w, "setup");
        r.fake.calls.clear();
        h.call({w.start_search_btn, "invoke"});
        ASSERT_TRUE(job_ends(app, 0));
        // Spelled out by hand instead of through `in`: if the system's join took "x:" for a drive
        // and dropped what stands before it, expected and found paths would be wrong in the same
        // way and still agree.
        const std::vector<std::string> rows = sorted(
            {root + "/x:/setup_colon.exe", root + "/y\\/setup_backslash.exe", root + "/y\\/x:/setup_deep.exe"});
        EXPECT_EQ(sorted(found(h, w)), rows);
        r.fake.calls.clear();
        h.call({w.save_all_books_btn, "invoke"});
        EXPECT_EQ(boxes(r.fake), (std::vector<std::string>{"timed:info:200|資訊|保存中...", "info|資訊|所有書籍保存成功!"}));
        std::vector<std::string> books, paths;
        for (const auto& book : app.catalogue().books_dict) {
            books.push_back(std::string(book.name) + "=" + std::string(book.text));
            paths.push_back(std::string(book.text));
        }
        EXPECT_EQ(sorted(books), sorted({"setup_colon=" + root + "/x:/setup_colon.exe",
                                         "setup_backslash=" + root + "/y\\/setup_backslash.exe",
                                         "setup_deep=" + root + "/y\\/x:/setup_deep.exe"}));
        // The text is right only if it leads to something: each saved path must name a file that
        // exists in the tree.
        for (const auto& path : paths) EXPECT_TRUE(std::filesystem::is_regular_file(from_utf8(path))) << path;
    });
}

TEST_F(SearchWindowTest, OneMarqueeTurnsAfterAJobThatEndedAtOnce) {
    // A single file and no filter names, so the job is over almost as soon as it starts. The count
    // in the box is of files searched, so it says 1.
    make_file(tree / "only.exe");
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        choose(h, w, tree.str());
        r.fake.calls.clear();
        h.call({w.start_search_btn, "invoke"});
        ASSERT_TRUE(job_ends(app, 0));
        EXPECT_TRUE(success_box(r.fake.calls[0], "搜索成功! ", "秒\n共搜索 1 個檔案。")) << r.fake.calls[0].text;
        // A job shorter than one marquee step gives the first marquee little time to stop before
        // the next one starts. If both went on turning the label, the number of changes would show
        // it.
        expect_one_marquee(h, w.search_info, "尚未開始搜索   ");
        EXPECT_EQ(w.marquee().starts(), 2);
    });
}

TEST_F(SearchWindowTest, TheStopButtonStopsItsSearchWhichPublishesNothing) {
    make_file(tree / "sub/setup.exe");
    testing_support::CaptureLog log;
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        Gate gate("sub");
        choose(h, w, tree.str());
        add_filter(h, w, "setup");
        h.set_variable(w.found_list, ui::Obj::list({ui::Obj::text("kept")}));
        r.fake.calls.clear();
        h.call({w.start_search_btn, "invoke"});
        ASSERT_TRUE(pump_until(h, [&] { return gate.reached(); }));
        // While the job runs its status stands: no marquee writes over it.
        ASSERT_TRUE(pump_until(h, [&] { return option(h, w.search_info, "-text") == "正在搜索中..."; }));
        // 1200 ms is more than two marquee steps, so a marquee still turning would have changed
        // the text. One entry means that the status stood the whole time.
        EXPECT_EQ(watch_label(h, w.search_info, 1200), std::vector<std::string>{"正在搜索中..."});
        // Stopped first and released after: the search is certain to find the request when its
        // listing returns. The other way round it could finish and show its success box before the
        // stop.
        h.call({w.stop_search_process_btn, "invoke"});
        gate.release();
        ASSERT_TRUE(pump_until(h, [&] { return !app.walkers().search_jobs().running(); }));
        EXPECT_TRUE(pump_until(h, [&] { return option(h, w.search_info, "-text") != "正在搜索中..."; }, 2000));
        // Handles events for a little longer, so that a box or a result sent late would arrive
        // before the checks that there is none.
        watch_label(h, w.search_info, 300);
        EXPECT_TRUE(r.fake.calls.empty()) << "no box";
        EXPECT_EQ(found(h, w), std::vector<std::string>{"kept"});
    });
    EXPECT_NE(log.out().find("[info]搜索工作已終止!"), std::string::npos);
    EXPECT_EQ(log.err(), "");
}

TEST_F(SearchWindowTest, ARunningSearchIsStoppedOnlyAfterAYes) {
    make_file(tree / "sub/setup.exe");
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& first) {
        Gate gate("sub");
        walkers::SearchWindow& second = app.dez_search_book();
        // Both windows get the same folder and filter, so either job could find the file, and
        // which window received it tells whose results were published.
        for (walkers::SearchWindow* w : {&first, &second}) {
            choose(h, *w, tree.str());
            add_filter(h, *w, "setup");
        }
        r.fake.calls.clear();
        h.call({first.start_search_btn, "invoke"});
        ASSERT_TRUE(pump_until(h, [&] { return gate.reached(); }));
        // Held here because the holder moves on to the next job after the yes, and the old one is
        // still asked about its state.
        std::shared_ptr<walkers::WalkerJob> running = app.walkers().search_jobs().last();
        const std::string question = "yes_no|資訊|已有一個搜索器正在運行，需要停止目前的搜索器並開啟新\n工作嗎?";

        r.fake.answers = {false};
        focus_on(h, second.custom_ext_name_entry);
        h.call({second.start_search_btn, "invoke"});
        EXPECT_EQ(boxes(r.fake), std::vector<std::string>{question});
        EXPECT_EQ(app.walkers().search_jobs().last(), running) << "a no starts nothing";
        EXPECT_FALSE(running->stop_requested());
        EXPECT_EQ(last_focus(h, second.dez_window), second.dez_window);

        r.fake.answers = {true};
        h.call({second.start_search_btn, "invoke"});
        EXPECT_EQ(boxes(r.fake), (std::vector<std::string>{question, question}));
        EXPECT_TRUE(running->stop_requested());
        EXPECT_NE(app.walkers().search_jobs().last(), running);
        // Both jobs may be held at this gate, the stopped one and its successor; one release lets
        // both go on.
        gate.release();
        ASSERT_TRUE(job_ends(app, 2));
        // `job_ends` watches the holder's latest job, so the end of the replaced one has to be
        // awaited separately before looking for a late box.
        ASSERT_TRUE(pump_until(h, [&] { return running->ended(); }));
        watch_label(h, first.search_info, 300);
        ASSERT_EQ(r.fake.calls.size(), 3u) << "the stopped search shows no box";
        EXPECT_TRUE(success_box(r.fake.calls[2], "搜索成功! ", "秒\n共搜索 1 個檔案。"));
        EXPECT_EQ(found(h, first), std::vector<std::string>{});
        EXPECT_EQ(found(h, second), std::vector<std::string>{in(tree.str(), {"sub", "setup.exe"})});
        // After the end: no question.
        h.call({first.start_search_btn, "invoke"});
        ASSERT_TRUE(job_ends(app, 3));
        EXPECT_EQ(r.fake.calls[3].kind, "info");
    });
}

TEST_F(SearchWindowTest, ASearchGoesOnAfterItsWindowClosesAndOnlyItsBoxShows) {
    make_file(tree / "sub/setup.exe");
    testing_support::CaptureLog log;
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        Gate gate("sub");
        choose(h, w, tree.str());
        add_filter(h, w, "setup");
        r.fake.calls.clear();
        h.call({w.start_search_btn, "invoke"});
        ASSERT_TRUE(pump_until(h, [&] { return gate.reached(); }));
        const std::string view = w.dez_window;
        // Closed while the gate holds the job, so the window is certainly gone before there is any
        // result to show.
        close_by_window_manager(h, view);
        ASSERT_TRUE(pump_until(h, [&] { return !h.window_exists(view); }));
        EXPECT_TRUE(app.walkers().search_jobs().running()) << "closing does not stop the search";
        gate.release();
        ASSERT_TRUE(job_ends(app, 0));
        ASSERT_EQ(r.fake.calls.size(), 1u);
        EXPECT_TRUE(success_box(r.fake.calls[0], "搜索成功! ", "秒\n共搜索 1 個檔案。"));
        EXPECT_FALSE(app.walkers().search_jobs().last()->stop_requested());
    });
    EXPECT_NE(log.out().find("[info]循環標題已停止運行"), std::string::npos);
    EXPECT_EQ(log.err(), "") << "late updates find no window and do nothing";
}

// ---- copies started from the window ----

TEST_F(CacheWindowTest, ACopyCopiesTheTreeAndReportsTheCount) {
    const fs::path src = tree / "來源 src", dest = tree / "dest {x}";
    const std::vector<std::string> files = {"a.txt", "[exec x].bin", "sub/{b} c.txt", "書/深/檔.txt"};
    // The destination is not created beforehand; the copy has to make it. Each file holds its own
    // name as content, so files swapped or mixed up on the way would be noticed.
    for (const std::string& f : files) make_file(src / from_utf8(f), "content of " + f);
    // An empty folder has to arrive as well, but the count in the box is of files and stays at 4.
    fs::create_directories(src / "sub/empty");
    testing_support::CaptureLog log;
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::CacheWindow& w) {
        choose(h, w, utf8(src), utf8(dest));
        r.fake.calls.clear();
        focus_on(h, w.stop_fcopy_btn);
        h.call({w.start_cache_btn, "invoke"});
        ASSERT_TRUE(job_ends(app, 0));
        ASSERT_EQ(r.fake.calls.size(), 1u);
        EXPECT_TRUE(success_box(r.fake.calls[0], "緩存成功! ", "秒\n共緩存 4 個檔案。")) << r.fake.calls[0].text;
        for (const std::string& f : files) EXPECT_EQ(read_bytes(dest / from_utf8(f)), "content of " + f) << f;
        EXPECT_TRUE(fs::is_directory(dest / "sub/empty"));
        EXPECT_TRUE(pump_until(h, [&] { return h.get_variable(w.progress_var).str() == "0"; }));
        EXPECT_EQ(w.marquee().starts(), 2);
        expect_one_marquee(h, w.cache_info, "尚未開始緩存   ");
        EXPECT_EQ(last_focus(h, w.FCache_window), w.FCache_window) << "the job's focus request";
    });
    EXPECT_EQ(log.err(), "");
}

TEST_F(CacheWindowTest, ClosingTheWindowStopsItsCopyWithoutABox) {
    const fs::path src = tree / "src", dest = tree / "dest";
    make_file(src / "sub/a.txt");
    testing_support::CaptureLog log;
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::CacheWindow& w) {
        Gate gate("sub");
        choose(h, w, utf8(src), utf8(dest));
        r.fake.calls.clear();
        h.call({w.start_cache_btn, "invoke"});
        ASSERT_TRUE(pump_until(h, [&] { return gate.reached(); }));
        ASSERT_TRUE(pump_until(h, [&] { return option(h, w.cache_info, "-text") == "緩存中..."; }));
        EXPECT_EQ(watch_label(h, w.cache_info, 700), std::vector<std::string>{"緩存中..."});
        // Taken before the window closes, so that its stop request and its end can be checked
        // afterwards.
        std::shared_ptr<walkers::WalkerJob> job = app.walkers().copy_jobs().last();
        const std::string view = w.FCache_window;
        // Closing has a different effect than in the search window: there the job goes on, here it
        // is asked to stop at once.
        close_by_window_manager(h, view);
        ASSERT_TRUE(pump_until(h, [&] { return !h.window_exists(view); }));
        EXPECT_TRUE(job->stop_requested());
        gate.release();
        ASSERT_TRUE(pump_until(h, [&] { return job->ended(); }));
        // The condition is never met, so this simply handles events for 300 ms and gives a late
        // box the chance to appear. The result is false by design and is not checked.
        pump_until(h, [] { return false; }, 300);
        EXPECT_TRUE(r.fake.calls.empty()) << "no box";
        // The stop came while "sub" was still being listed, before the job could learn of the file
        // in it.
        EXPECT_FALSE(fs::exists(dest / "sub/a.txt"));
    });
    EXPECT_NE(log.out().find("[info]緩存工作已終止!"), std::string::npos);
    EXPECT_EQ(log.err(), "");
}

TEST_F(CacheWindowTest, ARunningCopyIsStoppedOnlyAfterAYesAndTheStopButtonStopsItsOwn) {
    const fs::path src = tree / "src";
    make_file(src / "sub/a.txt");
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::CacheWindow& first) {
        Gate gate("sub");
        walkers::CacheWindow& second = app.cache_book();
        // Two destinations for one source, so the file that arrives in "two" can only come from
        // the second window's copy.
        choose(h, first, utf8(src), utf8(tree / "one"));
        choose(h, second, utf8(src), utf8(tree / "two"));
        // The stop button while idle changes nothing.
        h.call({second.stop_fcopy_btn, "invoke"});
        // Four folder dialogs have been recorded by now; from here the list holds just the boxes
        // of the copies.
        r.fake.calls.clear();
        h.call({first.start_cache_btn, "invoke"});
        ASSERT_TRUE(pump_until(h, [&] { return gate.reached(); }));
        std::shared_ptr<walkers::WalkerJob> running = app.walkers().copy_jobs().last();
        const std::string question = "yes_no|資訊|已有一個搜索器正在運行，需要停止目前的搜索器並開啟新\n工作嗎?";
        // The running copy belongs to the first window. Both windows share one holder, so this
        // button has to tell its own job from another's.
        h.call({second.stop_fcopy_btn, "invoke"});
        EXPECT_FALSE(running->stop_requested()) << "another window's stop button";
        r.fake.answers = {false};
        h.call({second.start_cache_btn, "invoke"});
        EXPECT_EQ(boxes(r.fake), std::vector<std::string>{question});
        EXPECT_EQ(app.walkers().copy_jobs().last(), running);
        EXPECT_FALSE(running->stop_requested());
        r.fake.answers = {true};
        focus_on(h, second.stop_fcopy_btn);
        h.call({second.start_cache_btn, "invoke"});
        EXPECT_TRUE(running->stop_requested());
        EXPECT_EQ(last_focus(h, second.FCache_window), second.FCache_window);
        gate.release();
        ASSERT_TRUE(job_ends(app, 2));
        ASSERT_TRUE(pump_until(h, [&] { return running->ended(); }));
        pump_until(h, [] { return false; }, 300);
        ASSERT_EQ(r.fake.calls.size(), 3u) << "the stopped copy shows no box";
        EXPECT_TRUE(success_box(r.fake.calls[2], "緩存成功! ", "秒\n共緩存 1 個檔案。"));
        EXPECT_EQ(read_bytes(tree / "two/sub/a.txt"), "x");
    });
}

// The end of the run stops and joins live jobs, their workers and the marquees in time.
TEST(WalkerWindows, TheEndOfTheRunStopsLiveJobsAndMarquees) {
    AppRun r;
    testing_support::TempDir tree;
    make_file(tree / "src/sub/a.txt");
    // Written on the UI thread and read by the gate's condition on the jobs' threads, so they are
    // atomic. They stay null until both jobs exist, and the condition does not hold before that.
    std::atomic<walkers::WalkerJob*> search{nullptr}, copy{nullptr};
    testing_support::CaptureLog log;
    std::shared_ptr<walkers::WalkerJob> kept_search, kept_copy;
    {
        // Stands outside the run, unlike the gates of the other tests, and opens itself once both
        // jobs have been asked to stop. The body does not release it: the end of the run must make
        // the requests, or the jobs stay held. The raw pointers stay valid because `kept_search`
        // and `kept_copy` outlive the gate.
        Gate gate("sub", [&] {
            walkers::WalkerJob* s = search.load();
            walkers::WalkerJob* c = copy.load();
            return s && c && s->stop_requested() && c->stop_requested();
        });
        r.run({"--no-background"}, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            walkers::SearchWindow& s = app.dez_search_book();
            walkers::CacheWindow& c = app.cache_book();
            app.cache_book(); // idle, its marquee turning
            // Three answers, used in the order of the three presses below: the search folder, the
            // copy's source, its destination.
            r.fake.directories = {utf8(tree / "src"), utf8(tree / "src"), utf8(tree / "dest")};
            h.call({s.filedialog_btn, "invoke"});
            h.call({c.change_src_dir_btn, "invoke"});
            h.call({c.change_dest_dir_btn, "invoke"});
            h.call({s.start_search_btn, "invoke"});
            h.call({c.start_cache_btn, "invoke"});
            kept_search = app.walkers().search_jobs().last();
            kept_copy = app.walkers().copy_jobs().last();
            search = kept_search.get();
            copy = kept_copy.get();
            // True as soon as one of the two jobs has come to the gate; the body then returns with
            // both unfinished, and that ends the run.
            ASSERT_TRUE(pump_until(h, [&] { return gate.reached(); }));
        });
    }
    ASSERT_TRUE(kept_search && kept_copy);
    // The shared pointers keep the jobs after the application has gone, so their end can be
    // checked here.
    EXPECT_TRUE(kept_search->ended());
    EXPECT_TRUE(kept_copy->ended());
    EXPECT_EQ(log.err().find("背景執行緒未能在時限內結束"), std::string::npos) << log.err();
}

// A chosen folder that has gone by the start: an error box, and the window idle again.
TEST_F(SearchWindowTest, AFolderGoneByTheStartEndsInAnErrorBoxNotAStuckStatus) {
    const std::string gone = utf8(tree / "gone [x] {y}");
    fs::create_directories(from_utf8(gone));
    with_window([&](shell::Vellumry& app, ui::Host& h, walkers::SearchWindow& w) {
        choose(h, w, gone);
        // Removed between choice and start. The window still holds the path, so the start passes
        // the check for a missing folder and it is the job that fails.
        fs::remove(from_utf8(gone));
        r.fake.calls.clear();
        h.call({w.start_search_btn, "invoke"});
        ASSERT_TRUE(job_ends(app, 0));
        ASSERT_EQ(r.fake.calls.size(), 1u);
        EXPECT_EQ(r.fake.calls[0].kind + "|" + r.fake.calls[0].title, "error|錯誤");
        // Checked up to the word for "error" and no further: what follows is the reason, whose
        // wording is not fixed here.
        EXPECT_EQ(r.fake.calls[0].text.rfind("無法讀取指定的路徑!\n" + gone + "\n錯誤: ", 0), 0u) << r.fake.calls[0].text;
        EXPECT_TRUE(pump_until(h, [&] { return option(h, w.search_info, "-text") != "正在搜索中..."; }, 2000));
        EXPECT_EQ(option(h, w.progress_bar, "-mode"), "determinate");
        // A job that fails restarts the marquee just as one that succeeds does.
        EXPECT_EQ(w.marquee().starts(), 2);
    });
}

TEST_F(CacheWindowTest, ClosingAnIdleWindowEndsItsMarquee) {
    testing_support::CaptureLog log;
    with_window([&](shell::Vellumry&, ui::Host& h, walkers::CacheWindow& w) {
        const std::string view = w.FCache_window;
        close_by_window_manager(h, view);
        ASSERT_TRUE(pump_until(h, [&] { return !h.window_exists(view); }));
        // Checked without handling any further events: by the time the window is gone, the marquee
        // must already have written its last line.
        EXPECT_NE(log.out().find("[info]循環標題已停止運行"), std::string::npos) << "the marquee has ended";
    });
    EXPECT_TRUE(r.fake.calls.empty());
    EXPECT_EQ(log.err(), "");
}

// A window closed while one of its boxes is up (the end of the run does that too): the start ends at
// that box, with no further box and no job.
TEST(WalkerWindows, AStartEndsAtTheBoxDuringWhichItsWindowGoes) {
    testing_support::TempDir tree;
    make_file(tree / "sub/a.exe");
    // `box` counts from 0, and the window goes when box + 1 calls are recorded. The question "are
    // you sure" is box 1, because the debug warning comes before it as box 0. In the rows with a
    // running job, that job's window is another one and stays open.
    struct Row {
        const char* what;
        bool search;
        std::vector<std::string> argv;
        std::string folder;
        bool job_running;
        size_t box; // the box (0: the first) the window goes in
    };
    const Row rows[] = {
        {"search: the debug warning", true, {"--no-background", "--debug-mode"}, "", false, 0},
        {"search: are you sure", true, {"--no-background", "--debug-mode"}, "", false, 1},
        {"search: no folder", true, {"--no-background"}, "", false, 0},
        {"search: a network share", true, {"--no-background"}, "//nas/share", false, 0},
        {"search: a search runs", true, {"--no-background"}, tree.str(), true, 0},
        {"cache: are you sure", false, {"--no-background", "--debug-mode"}, "", false, 1},
        {"cache: a copy runs", false, {"--no-background"}, tree.str(), true, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AppRun r;
        testing_support::CaptureLog log;
        Gate gate("sub");
        r.run(row.argv, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            walkers::JobHolder& jobs = row.search ? app.walkers().search_jobs() : app.walkers().copy_jobs();
            std::string view, start;
            // Opens a window, fills it in and returns its path; it also points `start` at that
            // window's button. With a job running it is called twice, and the second call makes
            // `start` name the window under test.
            auto open = [&]() -> std::string {
                if (row.search) {
                    walkers::SearchWindow& w = app.dez_search_book();
                    if (!row.folder.empty()) h.set_variable(w.work_search_dir, ui::Obj::text(row.folder));
                    // Set in each row, but it brings up the debug boxes only together with
                    // --debug-mode; the other rows go straight to their folder check or to the
                    // question about the running job.
                    h.set_variable(w.print_file_path_info_to_stdout_var, ui::Obj::integer(1));
                    start = w.start_search_btn;
                    return w.dez_window;
                }
                walkers::CacheWindow& w = app.cache_book();
                if (!row.folder.empty()) {
                    h.set_variable(w.src_dir, ui::Obj::text(row.folder));
                    h.set_variable(w.dest_dir, ui::Obj::text(utf8(tree / "dest")));
                }
                h.set_variable(w.print_file_path_info_to_stdout_var, ui::Obj::integer(1));
                start = w.start_cache_btn;
                return w.FCache_window;
            };
            if (row.job_running) {
                open(); // the first window starts the job that runs
                h.call({start, "invoke"});
                ASSERT_TRUE(pump_until(h, [&] { return gate.reached(); }));
            }
            // Null in the rows without a running job, so the comparison further down covers both
            // cases: no first job and no second one.
            std::shared_ptr<walkers::WalkerJob> before = jobs.last();
            view = open();
            r.fake.calls.clear();
            // Every question would be answered with yes, so nothing but the vanished window can
            // end the start.
            r.fake.answers = {true, true};
            r.fake.during = [&](const ui::FakeDialogs::Call&) {
                // The call is already recorded when this runs, so a size of 1 means the first box.
                // The equality makes it act at one box and not again at a later one.
                if (r.fake.calls.size() == row.box + 1) h.call({"destroy", view});
            };
            h.call({start, "invoke"});
            r.fake.during = nullptr;
            EXPECT_FALSE(h.window_exists(view));
            EXPECT_EQ(r.fake.calls.size(), row.box + 1) << "no box after the one the window went in";
            EXPECT_EQ(jobs.last(), before) << "no job started";
            if (before) {
                EXPECT_FALSE(before->stop_requested()) << "the question was not answered";
            }
            // This gate is declared outside the run, so its destructor would come too late: a held
            // job has to be let go before the application can end it.
            gate.release();
        });
        EXPECT_EQ(log.err(), "");
    }
}
