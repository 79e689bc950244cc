/*
 * Builds the quick-search window and turns its fields into a search job. The Tk variables hold the
 * window's state: lists, entries and check buttons are tied to them by name, and the handlers read
 * and write the variables rather than the widgets' contents. A start passes the checks in
 * do_search(), then start_job() copies the settings into an FSearch and gives it a sink naming the
 * status label, progress bar and result list. The results come back through the found list, which
 * the user can trim before saving it to the catalogue.
 */
#include "walkers/search_window.hpp"

#include "ui/font.hpp"
#include "walkers/book_names.hpp"
#include "walkers/folder_text.hpp"
#include "walkers/search.hpp"
#include "ui/screen_fit.hpp"

namespace walkers {
namespace {

// This text is the real content of entry_var while the entry is idle, not an overlay. on_click()
// recognises it by comparison, so the same constant has to be used wherever it is set or tested.
constexpr const char* placeholder = "加入識別名稱";
// Shown in the label only. Whether a folder is chosen is decided by work_search_dir being empty,
// so the two must be reset together.
constexpr const char* no_folder = "尚未指定路徑";

const char* const help_text =
    "當檔案名稱和列表內任一識別名稱相通時，搜索器會\n將其加入找到的書籍列表。\n註:如果部分相同也會被加入，可透過修改過濾器\n"
    "設定來更換模式\n\n如果想允許檔案只要是此副檔名(例如.mp4)就可被加入列表\n，可透過加入(*.mp4)來使設定生效(記得去掉'()'括號)\n";

} // namespace

// The host takes ownership of the window; the returned reference is for use only and must not be
// deleted by the caller.
SearchWindow& SearchWindow::open(const ui::Context& context, Needs needs, Saving saving) {
    return context.host.keep(std::make_unique<SearchWindow>(context, std::move(needs), std::move(saving)));
}

// The order of the body matters: Tk needs a parent widget before its children, and the variables
// must have their names before the widgets below refer to them. The marquee starts near the end,
// once its label exists.
SearchWindow::SearchWindow(const ui::Context& context, Needs needs, Saving saving)
    : WalkerWindow(context, std::move(needs), ui::Window::new_path(".dez_search"), "DEZ 快速搜索",
                   context.textures.search_icon),
      saving_(std::move(saving)) {
    ui::Host& h = host();
    const std::string& w = dez_window;

    ui::Obj caption_font = ui::font(h, "Cascadia Mono SemiBold", 12);
    ui::Obj bold_font = ui::font(h, "Cascadia Mono", 12, "bold");

    const std::string found_book_info_frame = w + ".found_book_info_frame";
    const std::string info_frame = w + ".info_frame";
    const std::string option_frame = w + ".option_frame";
    for (const std::string& f : {found_book_info_frame, info_frame, option_frame}) h.call({"frame", f});
    // pack hands out space in the order of these calls. The list side takes the full height at the
    // left first, the progress area then gets the top of what remains, and the options fill the
    // rest.
    h.call({"pack", found_book_info_frame, "-side", "left", "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 10});
    h.call({"pack", info_frame, "-side", "top", "-fill", "x", "-padx", 10, "-pady", 10});
    h.call({"pack", option_frame, "-side", "right", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", 10});

    // The variables.
    found_list = variable("found_list", ui::Obj::list({}));
    filter_name_var = variable("filter_name", ui::Obj::list({}));
    work_search_dir = variable("work_search_dir", ui::Obj::text(""));
    entry_var = variable("entry", ui::Obj::text(placeholder));
    custom_ext_name_var = variable("custom_ext_name", ui::Obj::text(""));
    progress_var = variable("progress", ui::Obj::integer(0));
    // The only switch that starts on: until the user changes it, a search accepts just files
    // ending in ".exe".
    file_must_be_executable_var = variable("executable", ui::Obj::integer(1));
    file_name_must_be_same_as_filter_name_var = variable("exact_name", ui::Obj::integer(0));
    compare_from_end_to_start_var = variable("from_the_end", ui::Obj::integer(0));
    calculate_number_of_files_var = variable("pre_count", ui::Obj::integer(0));
    print_file_path_info_to_stdout_var = variable("per_file", ui::Obj::integer(0));

    // Left: the two lists and the buttons.
    const std::string info_label_frame = found_book_info_frame + ".info_label_frame";
    h.call({"frame", info_label_frame});
    h.call({"pack", info_label_frame, "-side", "top", "-fill", "both", "-padx", 5, "-pady", 5});
    h.call({"label", info_label_frame + ".found", "-text", "找到的書籍:", "-font", caption_font});
    h.call({"pack", info_label_frame + ".found", "-side", "left", "-padx", 10, "-pady", 10});
    h.call({"label", info_label_frame + ".filter", "-text", "篩選關鍵字列表:", "-font", caption_font});
    h.call({"pack", info_label_frame + ".filter", "-side", "right", "-padx", 10, "-pady", 10});

    const std::string listbox_frame = found_book_info_frame + ".listbox_frame";
    h.call({"frame", listbox_frame});
    h.call({"pack", listbox_frame, "-fill", "both", "-expand", 1, "-padx", 5, "-pady", 5});
    // One row per list, holding pointers to the members: the loop writes the new widget's path
    // through `listbox` and reads the variable's name through `variable`, so the variables have to
    // be created above.
    struct List {
        std::string* listbox;
        const char* frame;
        const char* side;
        const std::string* variable;
        const char* anchor;
        bool yellow;
    };
    const List lists[] = {
        {&found_book_listbox, "found_book_frame", "left", &found_list, "w", false},
        {&filter_name_listbox, "filter_frame", "right", &filter_name_var, "e", true},
    };
    for (const List& l : lists) {
        const std::string frame = listbox_frame + "." + l.frame;
        h.call({"frame", frame});
        h.call({"pack", frame, "-side", l.side, "-fill", "both", "-expand", 1});
        *l.listbox = frame + ".listbox";
        // Each list keeps its own selection (-exportselection 0): on X11 an exported selection is lost
        // as soon as anything else is selected. Selecting in one list clears the other's (below).
        h.call({"listbox", *l.listbox, "-font", caption_font, "-listvariable", *l.variable, "-exportselection", 0});
        h.call({"pack", *l.listbox, "-side", "left", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", 10,
                "-anchor", l.anchor});
        const std::string scrollbar = frame + ".scrollbar";
        // Scrolling is wired both ways. Tk appends the scroll position to this command when the
        // bar is dragged, and the -yscrollcommand set below moves the bar when the list scrolls by
        // other means.
        ui::Words scrollbar_call{"scrollbar", scrollbar, "-orient", "vertical", "-width", 28,
                                 "-command", ui::Host::script({*l.listbox, "yview"})};
        if (l.yellow) {
            scrollbar_call.insert(scrollbar_call.end(), {"-highlightcolor", "yellow", "-highlightbackground", "yellow"});
        }
        h.call(scrollbar_call);
        h.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
        // Has to follow the creation of the scrollbar, whose path it names as a command.
        h.call({*l.listbox, "configure", "-yscrollcommand", ui::Host::script({scrollbar, "set"})});
    }
    // One selected row between both lists, as with an exported selection.
    bind(found_book_listbox, "<<ListboxSelect>>", [this](const std::vector<std::string>&) {
        // The event can also report that nothing is selected any more. Only a real selection here
        // may clear the other list, otherwise losing one selection would wipe the other as well.
        if (!host().call({found_book_listbox, "curselection"}).elements().empty())
            host().call({filter_name_listbox, "selection", "clear", 0, "end"});
    });
    bind(filter_name_listbox, "<<ListboxSelect>>", [this](const std::vector<std::string>&) {
        if (!host().call({filter_name_listbox, "curselection"}).elements().empty())
            host().call({found_book_listbox, "selection", "clear", 0, "end"});
    });

    const std::string btn_frame = found_book_info_frame + ".btn_frame";
    h.call({"frame", btn_frame});
    h.call({"pack", btn_frame, "-side", "bottom", "-fill", "x", "-padx", 10, "-pady", 10});

    // Top: the progress bar and the status line.
    progress_bar = info_frame + ".progress_bar";
    // No -variable is given here; start_job() passes both the bar and progress_var to the job's
    // sink.
    h.call({"ttk::progressbar", progress_bar, "-orient", "horizontal"});
    h.call({"pack", progress_bar, "-side", "bottom", "-fill", "x", "-padx", 10, "-pady", 10});
    search_info = info_frame + ".search_info";
    // Created without text: the marquee started below supplies the idle text, and a running job
    // gets the same label for its status.
    h.call({"label", search_info, "-font", bold_font});
    h.call({"pack", search_info, "-side", "top", "-padx", 10, "-pady", 10});

    // Right: the folder, the switches and the help text.
    work_search_dir_info = option_frame + ".work_search_dir_info";
    h.call({"label", work_search_dir_info, "-text", no_folder, "-font", bold_font});
    h.call({"pack", work_search_dir_info, "-padx", 10, "-pady", 10});
    // Captions and check buttons are packed into the same frame with the default side, so they
    // stand from top to bottom in the order of the calls below.
    auto caption = [&](const char* name, const char* text, int pady, bool bold) {
        const std::string label = option_frame + "." + name;
        if (bold) h.call({"label", label, "-text", text, "-font", bold_font});
        else h.call({"label", label, "-text", text});
        h.call({"pack", label, "-padx", 10, "-pady", pady});
    };
    struct Switch {
        std::string* button;
        const char* name;
        const char* text;
        const std::string* variable;
        bool active;
    };
    // `active` sets only how the button is first drawn, as if the pointer were over it. Whether
    // the switch is on comes from its variable: calculate_number_of_files is drawn active, yet
    // starts off because its variable is 0.
    auto check_button = [&](const Switch& s) {
        *s.button = option_frame + "." + s.name;
        ui::Words call{"checkbutton", *s.button, "-text", s.text, "-variable", *s.variable};
        if (s.active) call.insert(call.end(), {"-state", "active"});
        h.call(call);
        h.call({"pack", *s.button, "-padx", 10, "-pady", 5});
    };
    caption("filter_caption", "過濾器", 5, true);
    check_button({&file_must_be_executable, "file_must_be_executable", "檔案必須是可執行檔\n(.exe檔)",
                  &file_must_be_executable_var, true});
    check_button({&file_name_must_be_same_as_filter_name, "file_name_must_be_same_as_filter_name",
                  "檔案名稱必須和識別\n名稱完全相同", &file_name_must_be_same_as_filter_name_var, false});
    check_button({&compare_from_end_to_start, "compare_from_end_to_start", "從檔案名稱尾部到\n開頭開始比對",
                  &compare_from_end_to_start_var, false});
    caption("custom_ext_caption", "自訂副檔名\n(所有檔案必須是此副檔名)", 2, false);
    custom_ext_name_entry = option_frame + ".custom_ext_name_entry";
    // The text reaches match_count() exactly as typed, so it needs the leading dot. Left empty, it
    // turns the rule off.
    h.call({"entry", custom_ext_name_entry, "-textvariable", custom_ext_name_var});
    h.call({"pack", custom_ext_name_entry, "-padx", 10, "-pady", 5});
    caption("progress_caption", "進度顯示", 5, true);
    check_button({&calculate_number_of_files, "calculate_number_of_files",
                  "計算指定搜索路徑檔案數量\n(如果檔案很多不推薦使用)", &calculate_number_of_files_var, true});
    check_button({&print_file_path_info_to_stdout, "print_file_path_info_to_stdout",
                  "向標準輸出流輸出遞歸資訊\n(Debug專用)", &print_file_path_info_to_stdout_var, true});
    const std::string help = option_frame + ".help";
    h.call({"label", help, "-text", help_text, "-font", ui::font(h, "Cascadia Mono", 10, "bold")});
    h.call({"pack", help, "-padx", 10, "-pady", 5});

    // The buttons, and the filter-name entry between them.
    start_search_btn = add_button(btn_frame, {"start_search_btn", "開始搜索", "#85e2ff", "black", [this] { do_search(); }}, 0, 5);
    filedialog_btn =
        add_button(btn_frame, {"filedialog_btn", "修改搜索路徑", "#85e2ff", "black", [this] { get_search_path(); }}, 1, 5);
    delete_now_selected_item_btn = add_button(btn_frame,
                                              {"delete_now_selected_item_btn", "刪除選取項目", "#ffe645", "black",
                                               [this] { delete_now_selected_item(); }},
                                              2, 5);
    stop_search_process_btn = add_button(
        btn_frame, {"stop_search_process_btn", "強制停止搜索", "red", "white", [this] { stop_search(); }}, 4, 5);
    save_all_books_btn = add_button(btn_frame,
                                    {"save_all_books_btn", "保存找到的書籍", "#03f0fc", "black",
                                     [this] { save_all_found_book_to_config(); }},
                                    5, 5);
    entry = btn_frame + ".entry";
    // Gray marks the placeholder. on_click() and out_of_the_box() change the colour together with
    // the text, so that typed names appear in black.
    h.call({"entry", entry, "-textvariable", entry_var, "-width", 15, "-foreground", "gray", "-font",
            ui::font(h, "Cascadia Mono SemiBold", 11)});
    // Column 3 is the one the button calls leave free, as they pass 0, 1, 2, 4 and 5. The entry is
    // gridded because Tk does not let pack and grid manage the same parent.
    h.call({"grid", entry, "-row", 0, "-column", 3, "-padx", 5, "-pady", 5});

    // The marquee, the entry's bindings and the close button.
    start_marquee(search_info, "尚未開始搜索   ");
    bind(entry, "<Return>", [this](const std::vector<std::string>&) { add_new_filter_name(); });
    // Focus, not a click, removes the placeholder, so reaching the entry with the Tab key works
    // too. It also means the placeholder is gone before Return can be pressed in the entry.
    bind(entry, "<FocusIn>", [this](const std::vector<std::string>&) { on_click(); });
    bind(entry, "<FocusOut>", [this](const std::vector<std::string>&) { out_of_the_box(); });
    // A handler for this protocol replaces Tk's own closing of the window, so close_window() has
    // to destroy it itself.
    h.call({"wm", "protocol", w, "WM_DELETE_WINDOW", command([this] { close_window(); })});
    // The window takes what its content asks for where that is more, within the screen.
    ui::fit_toplevel(h, w, 1180, 800);
}

// Reads the variable as a Tcl list, so a row containing spaces stays one row.
std::vector<std::string> SearchWindow::rows_of(const std::string& list_variable) {
    std::vector<std::string> rows;
    for (const ui::Obj& row : host().get_variable(list_variable).elements()) rows.push_back(row.str());
    return rows;
}

// Setting the variable is enough to update the listbox, which follows it through -listvariable.
// Duplicates are kept, and they count: with "Foo" entered twice, a prefix search finds "Foo.exe"
// twice. An empty entry is ignored, since an empty prefix would match every name.
void SearchWindow::add_new_filter_name() {
    std::string text = host().get_variable(entry_var).str();
    if (text.empty()) return;
    std::vector<ui::Obj> rows = host().get_variable(filter_name_var).elements();
    rows.push_back(ui::Obj::text(text));
    host().set_variable(filter_name_var, ui::Obj::list(rows));
    // Left empty rather than set to the placeholder, because the entry still has the focus and the
    // next name can be typed at once.
    host().set_variable(entry_var, ui::Obj::text(""));
}

void SearchWindow::on_click() {
    // Text the user left in the entry earlier differs from the placeholder and survives a return
    // of the focus.
    if (host().get_variable(entry_var).str() != placeholder) return;
    host().set_variable(entry_var, ui::Obj::text(""));
    host().call({entry, "configure", "-foreground", "black"});
}

// Counterpart of on_click(): the placeholder returns only to an empty entry, so a half-typed name
// is kept when the focus moves away.
void SearchWindow::out_of_the_box() {
    if (!host().get_variable(entry_var).str().empty()) return;
    host().set_variable(entry_var, ui::Obj::text(placeholder));
    host().call({entry, "configure", "-foreground", "gray"});
}

// No value ends the method without touching the window again. An empty path brings the focus back
// but keeps the folder chosen before.
void SearchWindow::get_search_path() {
    std::optional<std::string> folder = choose_directory();
    if (!folder) return;
    focus_force();
    if (folder->empty()) return;
    // The variable keeps the path as the dialog gave it, since the job walks that path. Only the
    // label gets the display form, which must not be read back as a path.
    host().set_variable(work_search_dir, ui::Obj::text(*folder));
    host().call({work_search_dir_info, "configure", "-text", "目前路徑:\n" + display_form(*folder)});
}

// Works on whichever list has a selection and removes only the first selected row. For the found
// list this takes the book out of a later save; the file on disk is not touched.
void SearchWindow::delete_now_selected_item() {
    // The pairs hold copies of the names, not of the rows; the rows are read afresh from the
    // variable for each list.
    for (const auto& [listbox, variable] : {std::pair{found_book_listbox, found_list},
                                            std::pair{filter_name_listbox, filter_name_var}}) {
        std::vector<ui::Obj> selection = host().call({listbox, "curselection"}).elements();
        if (selection.empty()) continue;
        size_t row = std::stoul(selection[0].str());
        std::vector<ui::Obj> rows = host().get_variable(variable).elements();
        // The index comes from the widget and the rows from the variable, two separate reads. With
        // 3 rows the valid indexes are 0 to 2; erasing at 3 or beyond would be undefined.
        if (row >= rows.size()) continue;
        rows.erase(rows.begin() + static_cast<long>(row));
        host().set_variable(variable, ui::Obj::list(rows));
    }
}

// The checks run in order and the first one that fails ends the start. The question about a
// running job comes last, so that job is not given up for a start that would then fail for want of
// a usable folder.
void SearchWindow::do_search() {
    // 1. Per-file lines while the debug console shows every line.
    if (!debug_output_accepted(print_file_path_info_to_stdout_var)) return;
    // 2. A folder.
    const std::string folder = host().get_variable(work_search_dir).str();
    if (folder.empty()) {
        if (!show(ui::BoxKind::warning, "警告", "尚未選取路徑或路徑不可用!")) return;
        focus_force();
        return;
    }
    // 3. Not on a network share.
    if (on_network_share(folder)) {
        if (!show(ui::BoxKind::warning, "警告",
                  "不能在網路硬碟進行搜索!\n請為在 設定>掛載網路硬碟 為其分配一個磁碟機代號再嘗試搜索。"))
            return;
        // The refused folder is forgotten in both the label and the variable, so the next start
        // stops at the check for a missing folder until another one is chosen.
        host().call({work_search_dir_info, "configure", "-text", no_folder});
        host().set_variable(work_search_dir, ui::Obj::text(""));
        focus_force();
        return;
    }
    // 4. One search at a time, unless the user wants the running one stopped: a "no" ends the start.
    if (!running_job_replaced()) return;
    // 5, 6.
    start_job();
}

void SearchWindow::stop_search() { stop_own_job(); }

// Expects the checks of do_search() to have passed; it tests nothing itself. All settings are read
// here, in one go, so changes made in the window during the search affect only the next one.
void SearchWindow::start_job() {
    SearchArgs args;
    args.file_must_be_executable = switch_on(file_must_be_executable_var);
    args.calculate_number_of_files = switch_on(calculate_number_of_files_var);
    args.print_file_path_info = switch_on(print_file_path_info_to_stdout_var);
    args.target_search_path = host().get_variable(work_search_dir).str();
    // The job's own copy: later edits of the list do not reach it.
    args.filter_list = rows_of(filter_name_var);
    args.file_name_msn = switch_on(file_name_must_be_same_as_filter_name_var);
    // One check button feeds both fields: file_must_be_executable is what the job prints among its
    // settings, must_be_executable is what match_count() applies.
    args.must_be_executable = args.file_must_be_executable;
    args.compare_from_end_to_start = switch_on(compare_from_end_to_start_var);
    args.custom_ext_name = host().get_variable(custom_ext_name_var).str();
    // The sink gets the names of widgets and variables, not this object. found_list is where the
    // results go at a completed end, replacing direct access by the job.
    start(std::make_shared<FSearch>(make_sink({dez_window, search_info, progress_bar, progress_var, found_list}),
                                    std::move(args)));
}

void SearchWindow::close_window() {
    // Stopped while the label still exists, so the marquee does not write to a destroyed widget.
    // The destroy call must stay the last statement, as no member may be used after it.
    stop_marquee();
    // Ends this object; a running search goes on.
    host().call({"destroy", dez_window});
}

// Saves the rows as they stand in the list now, not the job's own result, so rows deleted by the
// user are left out. Each box is followed by a check, and a false result returns before any member
// is used again.
void SearchWindow::save_all_found_book_to_config() {
    const std::vector<std::string> rows = rows_of(found_list);
    if (rows.empty()) {
        if (!show(ui::BoxKind::warning, "警告", "書籍列表是空的，已取消操作。")) return;
        focus_force();
        return;
    }
    if (!survives([&] { context_.dialogs.timed_message("保存中...", "資訊", ui::BoxKind::info, 200); })) return;
    std::string failed_info;
    // The call returns only the books that could not be added, so an empty failed_info means
    // success. Each failure becomes one line, such as "Foo: /books/Foo.exe".
    for (const auto& [name, path] : saving_.catalogue.add_books_full_process(name_found_books(rows)))
        failed_info += name + ": " + path + "\n";
    // Done whether or not some books failed, because the others may have been added and the rest
    // of the program has to see them.
    saving_.reread();
    if (!failed_info.empty()) {
        // Why config.ini could not take them comes first: the list of books may run long.
        const std::string& reason = saving_.catalogue.failure_reason();
        // The reason gets a line of its own only when there is one; otherwise the list of failed
        // books follows the heading directly.
        if (!show(ui::BoxKind::warning, "警告",
                  "某些書籍加入失敗:\n" + (reason.empty() ? "" : reason + "\n") + failed_info +
                      "\n如果您想要加入這些書籍，請刪除已被舊書籍占用的名稱，\n再嘗試保存一次。"))
            return;
    } else {
        if (!show(ui::BoxKind::info, "資訊", "所有書籍保存成功!")) return;
    }
    focus_force();
}

} // namespace walkers
