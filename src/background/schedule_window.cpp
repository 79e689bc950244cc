/*
 * Builds the schedule window out of Tk widgets and carries out its buttons on config.ini through
 * the store. A button handler takes the selected rows and, where a time is needed, the text of the
 * two boxes, lets the store change the file, then brings the schedule list up to date and reports
 * in a message box. Listbox rows are resolved by index against vectors kept beside the lists, so
 * list and vector must be replaced together. A message box lets the user close the window while it
 * is up, so its result has to be checked before any member is used again.
 */
#include "background/schedule_window.hpp"

#include <algorithm>
#include <exception>

#include "background/entry.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "ui/font.hpp"
#include "ui/photo.hpp"
#include "ui/screen_fit.hpp"

namespace background {
namespace {

// The two placeholders are real contents of the entry variables, not a separate hint. The focus
// handlers recognise an untouched box by comparing its text with them, so initial value and
// comparison must use the same constant.
constexpr const char* week_placeholder = "請輸入格式A...";
constexpr const char* date_placeholder = "請輸入格式B...";
constexpr const char* no_selection = "警告: 無法從listbox取得現在選取的項目。 {}";
constexpr const char* no_entry_selected = "尚未選取排程!";
constexpr const char* update_failed = "更新失敗";

// The help text beside the boxes, line by line.
std::string help_text() {
    const char* lines[] = {
        "定時開啟格式A: 星期:十:分",
        "定時開啟格式B: 年:月:日:十:分",
        "===========================",
        "# 星期用數字1~7代替，請勿使用中文或其他字元",
        "# 格式A開啟時間不受到年月日控制",
        "例: 2024/4/27下午2點5分開啟S本",
        "在可用書籍選擇S本並回到輸入框",
        "如果使用格式A瑱入'7:14:5'",
        "或是格式B瑱入'2024:4:27:14:5'",
        "# 不含撇號，不能同時使用兩種格式!",
        "",
        "新的排程資料會在排程視窗關閉後立即生效",
    };
    std::string text;
    // The line break goes before each line but the first, so the text does not end in one. The
    // blank line in the middle still gets its break, because the text is no longer empty by then.
    for (const char* line : lines) text += (text.empty() ? "" : "\n") + std::string(line);
    return text;
}

// A list object of the texts: each stays one row, whatever characters it holds.
ui::Obj list_of(const std::vector<std::string>& texts) {
    std::vector<ui::Obj> items;
    items.reserve(texts.size());
    for (const std::string& t : texts) items.push_back(ui::Obj::text(t));
    return ui::Obj::list(items);
}

} // namespace

ScheduleWindow* ScheduleWindow::open(const ui::Context& context, ScheduleStore store) {
    // The host takes ownership, so the reference is good only while the window is open. When the
    // warning reports the window gone, nullptr is returned without touching w again.
    ScheduleWindow& w = context.host.keep(std::make_unique<ScheduleWindow>(context, std::move(store)));
    Listing listing = w.update_schedule_list();
    if (!w.warn_missing_books(listing)) return nullptr;
    return &w;
}

// The base is built first because the path members in the header start from its path() and
// child(). The context is held by reference and must outlive the window.
ScheduleWindow::ScheduleWindow(const ui::Context& context, ScheduleStore store)
    : ui::Window(context.host, ui::Window::new_path(".schedule")),
      context_(context),
      store_(std::move(store)) {
    ui::Host& h = host();
    const std::string& v = window;
    h.call({"toplevel", v});
    h.call({"wm", "title", v, "排程"});
    // The photo is held in a member so that it lives as long as the window that shows it.
    icon_ = context_.pictures.photo(context_.textures.clock_icon);
    h.call({"wm", "iconphoto", v, icon_->name()});

    ui::Obj font10 = ui::font(h, "Cascadia Mono SemiBold", 10);
    ui::Obj font11 = ui::font(h, "Cascadia Mono SemiBold", 11);
    ui::Obj font12 = ui::font(h, "Cascadia Mono SemiBold", 12);

    // Left: the two lists.
    h.call({"frame", listbox_frame});
    h.call({"pack", listbox_frame, "-side", "left", "-fill", "both", "-expand", 1});
    h.call({"frame", listbox_info_frame});
    h.call({"pack", listbox_info_frame, "-side", "top", "-fill", "x", "-padx", 5, "-pady", 5});
    h.call({"message", list_name, "-text", "可用書籍列表:", "-width", 100, "-font", font11});
    h.call({"pack", list_name, "-side", "left", "-fill", "y", "-padx", 10, "-pady", 10});
    h.call({"label", exists_schedule_info, "-text", ":已排定的排程", "-font", font11});
    h.call({"pack", exists_schedule_info, "-side", "right", "-fill", "y", "-padx", 10, "-pady", 10});

    // Both variables must exist before the loop below, which passes their names to the listboxes
    // as -listvariable. From then on, setting a variable is enough to change the rows shown.
    exists_books_for_listbox = variable("exists_books_for_listbox", ui::Obj::list({}));
    exists_schedule_data_for_list = variable("exists_schedule_data_for_list", ui::Obj::list({}));
    struct ListPart {
        const std::string& frame;
        const std::string& listbox;
        const std::string& scrollbar;
        const std::string& list_variable;
        const char* side;
    };
    const ListPart lists[] = {
        {book_listbox_frame, BookListbox, scrollbar_for_book_listbox, exists_books_for_listbox, "left"},
        {schedule_listbox_frame, ExistsScheduleDataListBox, scrollbar_for_schedule_listbox,
         exists_schedule_data_for_list, "right"},
    };
    for (const ListPart& l : lists) {
        h.call({"frame", l.frame});
        h.call({"pack", l.frame, "-side", l.side, "-fill", "both", "-expand", 1});
        // With -exportselection 0 a selection in one list does not clear the one in the other;
        // changing an entry's book needs a row selected in both at once. Browse mode allows at
        // most one selected row.
        h.call({"listbox", l.listbox, "-font", font12, "-listvariable", l.list_variable, "-exportselection", 0,
                "-selectmode", "browse"});
        h.call({"pack", l.listbox, "-side", "left", "-fill", "both", "-expand", 1, "-padx", 20, "-pady", 20});
        // Scrollbar and listbox are tied both ways: the scrollbar calls yview when dragged, and
        // the listbox calls set when its view moves. Tk appends the position arguments to each
        // script, so only the beginning of the command is given here.
        h.call({"scrollbar", l.scrollbar, "-orient", "vertical", "-command", ui::Host::script({l.listbox, "yview"})});
        h.call({"pack", l.scrollbar, "-side", "right", "-fill", "y"});
        h.call({l.listbox, "configure", "-yscrollcommand", ui::Host::script({l.scrollbar, "set"})});
    }

    // The book list, filled once.
    std::vector<std::string> names = store_.book_names();
    // listed_books_ is filled from the same names and in the same order as the list, which lets a
    // row number serve as index. With no books the list stays empty and show_selected returns at
    // once.
    if (!names.empty()) {
        listed_books_ = std::move(names);
        h.set_variable(exists_books_for_listbox, list_of(listed_books_));
        no_book_available = false;
    } else {
        no_book_available = true;
    }

    // Right: the selection, the help text, the boxes and the buttons.
    h.call({"frame", operate_frame});
    h.call({"pack", operate_frame, "-side", "right", "-padx", 25});
    h.call({"message", now_selected_book_message, "-text", "尚未選擇", "-width", 100, "-font", font10});
    h.call({"grid", now_selected_book_message, "-row", 0, "-column", 0, "-padx", 10, "-pady", 10});
    h.call({"label", description_label, "-text", help_text(), "-font", font10});
    h.call({"grid", description_label, "-row", 1, "-column", 0, "-padx", 10, "-pady", 10});
    week_format_var = variable("week_format_var", ui::Obj::text(week_placeholder));
    normal_date_format_var = variable("normal_date_format_var", ui::Obj::text(date_placeholder));
    // Gray marks the placeholder; the focus handlers switch the colour to black when the box is
    // emptied for typing.
    h.call({"entry", week_format_input_box, "-width", 40, "-foreground", "gray", "-textvariable", week_format_var});
    h.call({"grid", week_format_input_box, "-row", 2, "-column", 0, "-padx", 10, "-pady", 10});
    h.call({"entry", normal_date_format_input_box, "-width", 40, "-foreground", "gray", "-textvariable",
            normal_date_format_var});
    h.call({"grid", normal_date_format_input_box, "-row", 3, "-column", 0, "-padx", 10, "-pady", 10});
    h.call({"frame", btn_frame, "-background", "#F0F0F0"});
    h.call({"grid", btn_frame, "-row", 4, "-column", 0, "-padx", 10, "-pady", 10});

    struct Button {
        const std::string& path;
        const char* text;
        const char* background;
        const char* foreground;
        int padx;
        void (ScheduleWindow::*action)();
        int row, column;
    };
    // Rows and columns count within each button's own parent. Four buttons sit in btn_frame as a
    // two by two grid; delete_all_btn is a child of operate_frame, so its row 5 lies just below
    // btn_frame in row 4.
    const Button buttons[] = {
        {add_auto_btn, "添加至排程表", "#85e2ff", "black", 10, &ScheduleWindow::add_book_to_schedule, 0, 0},
        {delete_schedule_btn, "刪除選取的排程", "#eb4034", "white", 10, &ScheduleWindow::delete_selected_schedule, 0, 1},
        {change_date_btn, "更改排定時間", "#49eb34", "black", 10, &ScheduleWindow::change_selected_schedule_date, 1, 0},
        {change_target_book_btn, "更改指定書籍", "#34e2eb", "black", 12,
         &ScheduleWindow::change_selected_schedule_target_book_name, 1, 1},
        {delete_all_btn, "清除所有排程", "#9334eb", "white", 10, &ScheduleWindow::clear_all_schedule_data, 5, 0},
    };
    for (const Button& b : buttons) {
        // The member pointer is copied and captured by value, because the table is gone when the
        // constructor returns while the button's command runs later.
        auto action = b.action;
        h.call({"button", b.path, "-text", b.text, "-borderwidth", 2, "-relief", "groove", "-background",
                b.background, "-foreground", b.foreground, "-padx", b.padx, "-pady", 10, "-command",
                command([this, action] { (this->*action)(); })});
        h.call({"grid", b.path, "-row", b.row, "-column", b.column, "-padx", 10, "-pady", 10});
    }

    // What config.ini says now (the book list above stays as it was).
    store_.config_parser(true);

    // Wraps a member function without parameters as an event handler; the event's arguments are
    // ignored.
    auto on = [this](void (ScheduleWindow::*fn)()) {
        return [this, fn](const std::vector<std::string>&) { (this->*fn)(); };
    };
    bind(week_format_input_box, "<FocusOut>", on(&ScheduleWindow::out_of_the_box_e1));
    bind(week_format_input_box, "<FocusIn>", on(&ScheduleWindow::on_click_e1));
    bind(normal_date_format_input_box, "<FocusOut>", on(&ScheduleWindow::out_of_the_box_e2));
    bind(normal_date_format_input_box, "<FocusIn>", on(&ScheduleWindow::on_click_e2));
    bind(BookListbox, "<<ListboxSelect>>", on(&ScheduleWindow::show_selected));
    // A handler for WM_DELETE_WINDOW replaces Tk's default of destroying the window, so
    // exit_window has to do that itself.
    h.call({"wm", "protocol", v, "WM_DELETE_WINDOW", command([this] { exit_window(); })});
    // The window takes what its content asks for where that is more, within the screen.
    ui::fit_toplevel(h, v, 1350, 800);
}

// Builds one row for each entry of the store's snapshot, in the same order, so that row i always
// stands for listed_entries_[i]. Every path through the loop must therefore add exactly one row.
// Without a snapshot the list becomes empty.
ScheduleWindow::Listing ScheduleWindow::update_schedule_list() {
    Listing out;
    auto list = store_.snapshot();
    std::vector<std::string> entries = list ? *list : std::vector<std::string>{};
    out.rows.reserve(entries.size());
    for (const std::string& entry : entries) {
        ReaderResult r = schedule_data_parser(entry);
        // An entry that does not read is shown raw behind a star. It has no book name to look up,
        // so it stays out of the missing books.
        if (!r.status_code) {
            out.rows.push_back("*" + entry);
            continue;
        }
        if (store_.has_book(*r.book_name)) {
            out.rows.push_back(*r.list_text);
            continue;
        }
        out.rows.push_back("*" + *r.list_text);
        // Each missing book is listed once, at the place where it was first met but with the time
        // of its latest entry. If S is missing and has entries at 8:00 and then 9:00, the result
        // is one pair, S with 9:00.
        auto it = std::find_if(out.book_not_found.begin(), out.book_not_found.end(),
                               [&](const auto& p) { return p.first == *r.book_name; });
        if (it == out.book_not_found.end())
            out.book_not_found.emplace_back(*r.book_name, *r.time_display);
        else
            it->second = *r.time_display;
    }
    // Moved only after the loop, which still reads the entries, and right beside the list update
    // so that rows and entries change together.
    listed_entries_ = std::move(entries);
    host().set_variable(exists_schedule_data_for_list, list_of(out.rows));
    return out;
}

// True also when there is nothing to warn about. After false the caller must not use the window.
bool ScheduleWindow::warn_missing_books(const Listing& listing) {
    if (listing.book_not_found.empty()) return true;
    std::string text = "某些排程資料有誤:\n";
    for (const auto& [book, time] : listing.book_not_found)
        text += "排程時間 \"" + time + "\" 指定的書籍 \"" + book + "\" 已不存在\n";
    text += "\n請考慮是否要刪除以上排程，或是修改指定的書籍、時間。\n(資料異常的項目會在開頭加入\"*\"來區分正常和錯誤的排程資料)";
    if (!show(ui::BoxKind::warning, "警告", text)) return false;
    focus_back();
    return true;
}

std::optional<std::string> ScheduleWindow::selected_item(const std::string& listbox,
                                                         const std::vector<std::string>& items) {
    auto selection = host().call({listbox, "curselection"}).elements();
    // The selection comes back as a list of row numbers, empty when nothing is selected. Stopping
    // here also protects the access to selection[0] below.
    if (selection.size() != 1) {
        core::log::out(core::fill(no_selection, {"no row is selected"}));
        return std::nullopt;
    }
    size_t row = std::stoul(selection[0].str());
    // The listbox's row number is checked against the vector before it is used as an index.
    if (row >= items.size()) {
        core::log::err(core::fill("[err]選取的第 {} 列已不在列表中", {std::to_string(row)}));
        return std::nullopt;
    }
    // Returned as a copy, so the caller's value stays the same when a later refresh replaces the
    // vector.
    return items[row];
}

std::optional<std::string> ScheduleWindow::get_selected_book_name() {
    return selected_item(BookListbox, listed_books_);
}

std::optional<std::string> ScheduleWindow::get_selected_schedule_data() {
    // Gives the entry as the store holds it, not the row's display text: the store looks for this
    // line in config.ini, where a starred or reformatted row would not be found.
    return selected_item(ExistsScheduleDataListBox, listed_entries_);
}

void ScheduleWindow::show_selected() {
    if (no_book_available) return;
    auto name = get_selected_book_name();
    if (!name) return;
    // Counted in code points, so a multi-byte character is never cut in half. A name of 10 is
    // shown whole; one of 11 becomes its first 8 and three dots.
    std::string shown = core::count_code_points(*name) > 10 ? core::first_code_points(*name, 8) + "..." : *name;
    host().call({now_selected_book_message, "configure", "-text", "目前已選擇:\n " + shown});
}

std::string ScheduleWindow::text_of(const std::string& variable) { return host().get_variable(variable).str(); }

void ScheduleWindow::set_text(const std::string& variable, const std::string& text) {
    host().set_variable(variable, ui::Obj::text(text));
}

// Entering one box empties the other, because an entry takes a single format. Text already typed
// in the entered box is kept; only the placeholder is removed. The other box turns black along
// with being emptied, ready for typing.
void ScheduleWindow::on_click_e1() {
    if (text_of(week_format_var) == week_placeholder) {
        set_text(week_format_var, "");
        host().call({week_format_input_box, "configure", "-foreground", "black"});
    }
    set_text(normal_date_format_var, "");
    host().call({normal_date_format_input_box, "configure", "-foreground", "black"});
}

// Brings the placeholder back only when the box was left empty. The other box is not touched, so
// it can stay blank until it loses the focus itself.
void ScheduleWindow::out_of_the_box_e1() {
    if (!text_of(week_format_var).empty()) return;
    set_text(week_format_var, week_placeholder);
    host().call({week_format_input_box, "configure", "-foreground", "gray"});
}

// The mirror of on_click_e1: the weekly text is dropped as soon as the one-time box gets the
// focus.
void ScheduleWindow::on_click_e2() {
    if (text_of(normal_date_format_var) == date_placeholder) {
        set_text(normal_date_format_var, "");
        host().call({normal_date_format_input_box, "configure", "-foreground", "black"});
    }
    set_text(week_format_var, "");
    host().call({week_format_input_box, "configure", "-foreground", "black"});
}

void ScheduleWindow::out_of_the_box_e2() {
    if (!text_of(normal_date_format_var).empty()) return;
    set_text(normal_date_format_var, date_placeholder);
    host().call({normal_date_format_input_box, "configure", "-foreground", "gray"});
}

// The message box handles events while it is open, and closing the window in that time destroys
// this object. Callers must return on false without using a member.
bool ScheduleWindow::show(ui::BoxKind kind, const std::string& title, const std::string& text) {
    return survives([&] { context_.dialogs.message(kind, title, text); });
}

// The order of the steps counts: once an error box finds the window gone, the remaining steps are
// dropped, since they would act on widgets that no longer exist.
bool ScheduleWindow::run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        switch (step.kind) {
        case Step::Kind::focus: focus_back(); break;
        case Step::Kind::error_box:
            if (!show(ui::BoxKind::error, "錯誤", step.text)) return false;
            break;
        case Step::Kind::clear_entries:
            set_text(week_format_var, "");
            set_text(normal_date_format_var, "");
            break;
        case Step::Kind::log: core::log::out(step.text); break;
        }
    }
    return true;
}

LineResult ScheduleWindow::get_time_string_data(bool& gone) {
    // The namespace must be written out, because the member of the same name hides the free
    // function. Selection and box texts are read before any step runs, so a step that clears the
    // boxes cannot affect the result.
    LineResult r = background::get_time_string_data(get_selected_book_name(), text_of(week_format_var),
                                                    text_of(normal_date_format_var));
    // r is a local, so it can still be handled when the window has gone during the steps; the
    // members cannot.
    gone = !run(r.steps);
    if (gone) return {};
    return r;
}

void ScheduleWindow::add_book_to_schedule() {
    focus_back();
    bool gone = false;
    LineResult line = get_time_string_data(gone);
    // Both the line to write and its display text are needed. When either is missing, the steps
    // have already run and nothing is written.
    if (gone || !line.time_string_data || !line.time_data_info) return;
    try {
        store_.write_new_line_to_config(*line.time_string_data);
    } catch (...) {
        // The adding ends here, as an error of the button's callback.
        core::log::err(core::describe(std::current_exception()));
        return;
    }
    // The re-read comes before the refresh, because the list is built from the store's snapshot
    // and not from the file.
    store_.config_parser(true);
    update_schedule_list();
    if (!show(ui::BoxKind::info, "資訊",
              core::fill("書籍 {} 將會在時間 {} 自動開啟!", {*line.now_selected_book, *line.time_data_info})))
        return;
    focus_back();
}

void ScheduleWindow::delete_selected_schedule() {
    // The entry is copied out here, before the store and the list change.
    auto entry = get_selected_schedule_data();
    if (!entry) {
        if (!show(ui::BoxKind::warning, "警告", no_entry_selected)) return;
        focus_back();
        return;
    }
    // The row's own line goes, whole: of equal lines the first, never a line that only begins with it.
    store_.delete_line_in_config(*entry);
    store_.config_parser(true);
    update_schedule_list();
}

void ScheduleWindow::change_selected_schedule_date() {
    auto entry = get_selected_schedule_data();
    if (!entry) {
        if (!show(ui::BoxKind::warning, "警告", no_entry_selected)) return;
        focus_back();
        return;
    }
    // The entry was fetched first, so the boxes are read only when there is a row to change.
    bool gone = false;
    LineResult line = get_time_string_data(gone);
    if (gone) return;
    if (!line.time_string_data || !line.time_data_info) {
        focus_back();
        return;
    }
    // Taken before the store call, because afterwards this object may be gone and could no longer
    // be asked. entry, line and ok are locals and stay usable either way.
    std::weak_ptr<const bool> life = this->life();
    bool ok = store_.update_schedule_date_to_config(*entry, *line.time_string_data);
    if (life.expired()) return; // the re-read's boxes ran events
    if (!ok) {
        // On failure the list is left as it was.
        if (!show(ui::BoxKind::error, "資訊", update_failed)) return;
        focus_back();
        return;
    }
    store_.config_parser(true);
    update_schedule_list();
    if (!show(ui::BoxKind::info, "資訊", "更改成功!")) return;
    if (!show(ui::BoxKind::info, "資訊",
              core::fill("書籍 {} 將會在新時間 {} 自動開啟!", {*line.now_selected_book, *line.time_data_info})))
        return;
    focus_back();
}

void ScheduleWindow::change_selected_schedule_target_book_name() {
    // Both selections are read before a box can open. The book is checked first, so with neither
    // selected only the message about the book appears.
    auto entry = get_selected_schedule_data();
    auto book = get_selected_book_name();
    if (!book) {
        if (!show(ui::BoxKind::error, "錯誤", "尚未選取要更換的新書籍! 請在可用書籍列表選取書籍再嘗試更換一次。")) return;
        focus_back();
        return;
    }
    if (!entry) {
        if (!show(ui::BoxKind::warning, "警告", no_entry_selected)) return;
        focus_back();
        return;
    }
    std::weak_ptr<const bool> life = this->life();
    bool ok = store_.update_schedule_date_target_book_to_config(*entry, *book);
    // Must come before the refresh and the boxes below, which all use members.
    if (life.expired()) return;
    if (ok) {
        update_schedule_list();
        if (!show(ui::BoxKind::info, "資訊", "更新成功!")) return;
    } else {
        if (!show(ui::BoxKind::error, "資訊", update_failed)) return;
    }
    focus_back();
}

void ScheduleWindow::clear_all_schedule_data() {
    bool ok = store_.delete_match_line_in_config("AutoOpen>", false);
    // Read again whatever the outcome, so that the failure branch lists the file's present
    // entries.
    store_.config_parser(true);
    if (!ok) {
        // Nothing was deleted: the list shows what config.ini still holds.
        update_schedule_list();
        if (!show(ui::BoxKind::error, "資訊", update_failed)) return;
        focus_back();
        return;
    }
    // Cleared together with the list variable; otherwise a row number could still resolve to a
    // deleted entry.
    listed_entries_.clear();
    host().set_variable(exists_schedule_data_for_list, ui::Obj::list({}));
    if (!show(ui::BoxKind::info, "資訊", "清除成功!")) return;
    focus_back();
}

void ScheduleWindow::exit_window() {
    // Destroying the window ends this object: what follows uses copies only.
    std::function<void()> reset = store_.reset_schedule_thread;
    ui::Host& h = host();
    // The path is copied for the same reason: the command must not refer to a member that
    // disappears while it runs. The host is not part of this object and can be used through the
    // reference.
    std::string v = window;
    h.call_quietly({"destroy", v});
    core::log::out("[info]正在重啟排程以套用新排程表...");
    // Runs last, after the window is destroyed. The test is needed because calling an empty
    // std::function throws.
    if (reset) reset();
}

} // namespace background
