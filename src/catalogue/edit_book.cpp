#include "catalogue/edit_book.hpp"

#include <algorithm>

#include "core/log.hpp"
#include "core/text.hpp"
#include "ui/font.hpp"
#include "ui/photo.hpp"
#include "ui/screen_fit.hpp"

namespace catalogue {
namespace {

// The help text beside the text boxes.
std::string help_text() {
    const std::string indent(8, ' ');
    return "\n" + indent + "書籍路徑不能出現特殊字符\n" + indent + "(如 \"'\", '\"', \"\\\", \"*\", \"%\", \"~\")\n" +
           indent + "如果路徑包含特殊字符可能\n" + indent + "在啟動書籍時失敗\n" + indent +
           "(可以在執行檔路徑的頭部加入\n" + indent + "url=網址 來打開網頁書籍)\n" + indent;
}

// A row of the list: the book's name and its path or web address.
std::string row_of(std::string_view name, std::string_view value_text) {
    return core::fill("{} > {}", {name, value_text});
}

} // namespace

EditBookWindow& EditBookWindow::open(const ui::Context& context, Catalogue& catalogue, std::function<void()> reread) {
    return context.host.keep(std::make_unique<EditBookWindow>(context, catalogue, std::move(reread)));
}

EditBookWindow::EditBookWindow(const ui::Context& context, Catalogue& catalogue, std::function<void()> reread)
    : ui::Window(context.host, ui::Window::new_path(".edit_book")),
      context_(context),
      catalogue_(catalogue),
      reread_(std::move(reread)) {
    ui::Host& host = this->host();
    const std::string& v = edit_book_view;
    host.call({"toplevel", v});
    host.call({"wm", "title", v, "管理書籍"});
    // The window manager keeps its own copy of the icon's pixels.
    host.call({"wm", "iconphoto", v, context_.pictures.photo(context_.textures.edit_book_icon)->name()});

    ui::Obj small_font = ui::font(host, "Cascadia Mono SemiBold", 10);

    // Left: the list of books.
    std::string main_frame = v + ".main_frame";
    host.call({"frame", main_frame});
    host.call({"pack", main_frame, "-side", "left", "-fill", "both", "-expand", 1});
    std::string list_name = main_frame + ".list_name";
    host.call({"message", list_name, "-text", "可用書籍列表:", "-width", 100, "-font", small_font});
    host.call({"pack", list_name, "-anchor", "nw", "-side", "top", "-padx", 10, "-pady", 10, "-fill", "x"});
    listbox = main_frame + ".listbox";
    // The selection stays the list's own: on X11 selecting text elsewhere would clear it. The rows are
    // the listbox's own too: with a -listvariable every later insert or delete would set the variable,
    // whose trace makes Tk measure the width of every row again.
    host.call({"listbox", listbox, "-font", ui::font(host, "Cascadia Mono SemiBold", 11), "-height", 27, "-width", 50,
               "-exportselection", 0});
    host.call({"pack", listbox, "-side", "left", "-padx", 10, "-pady", 10, "-anchor", "w", "-fill", "both", "-expand",
               1});
    std::string scrollbar = main_frame + ".scrollbar";
    host.call({"scrollbar", scrollbar, "-orient", "vertical", "-command", ui::Host::script({listbox, "yview"})});
    host.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
    host.call({listbox, "configure", "-yscrollcommand", ui::Host::script({scrollbar, "set"})});
    {
        // Every row in one insert: a catalogue of any size costs one pass over the books. After the
        // last `configure` of the listbox, which would measure every row again.
        const BooksDict& books = catalogue_.books_dict;
        ui::Words insert{listbox, "insert", "end"};
        insert.reserve(books.size() + 3);
        listed_names_.reserve(books.size());
        for (const BookView& book : books) {
            insert.emplace_back(row_of(book.name, book.text));
            listed_names_.emplace_back(book.name);
        }
        host.call(insert);
    }

    // Right: the text boxes, the help text and the buttons.
    std::string frame = v + ".edit_book_frame";
    host.call({"frame", frame});
    host.call({"pack", frame, "-side", "left", "-fill", "both", "-expand", 1});
    host.call({"message", frame + ".name_title", "-text", "書籍名稱", "-width", 100, "-font", small_font});
    host.call({"pack", frame + ".name_title", "-side", "top", "-pady", 12});
    add_book_name = frame + ".add_book_name";
    host.call({"text", add_book_name, "-height", 5});
    host.call({"pack", add_book_name, "-fill", "both", "-padx", 10, "-expand", 1, "-pady", 22});
    host.call({"message", frame + ".path_title", "-text", "執行檔路徑", "-width", 100, "-font", small_font});
    host.call({"pack", frame + ".path_title", "-side", "top"});
    add_book_executable_path = frame + ".add_book_executable_path";
    host.call({"text", add_book_executable_path, "-height", 5, "-width", 40});
    host.call({"pack", add_book_executable_path, "-fill", "both", "-padx", 10, "-expand", 1});
    host.call({"label", frame + ".info_layout", "-text", help_text(), "-font", small_font});
    host.call({"pack", frame + ".info_layout", "-fill", "both"});
    std::string btn_frame = frame + ".btn_frame";
    host.call({"frame", btn_frame});
    host.call({"pack", btn_frame, "-fill", "both", "-expand", 1});

    struct Button {
        std::string* path;
        const char* name;
        const char* text;
        const char* background;
        const char* foreground;
        std::function<void()> action;
        int row, column;
    };
    Button buttons[] = {
        {&add_btn, "add_btn", "立即新增!", "#85e2ff", "black", [this] { add_book(); }, 1, 1},
        {&rename_btn, "rename_btn", "更改名稱", "#13fc03", "black", [this] { rename_book_process(); }, 0, 1},
        {&delete_btn, "delete_btn", "刪除書籍", "#eb3434", "white", [this] { del_book(); }, 1, 0},
        {&delete_all_btn, "delete_all_btn", "刪除所有書籍", "#550278", "white", [this] { delete_all_book(); }, 0, 0},
    };
    for (Button& b : buttons) {
        *b.path = btn_frame + "." + b.name;
        host.call({"button", *b.path, "-text", b.text, "-borderwidth", 2, "-relief", "groove", "-font", small_font,
                   "-background", b.background, "-foreground", b.foreground, "-command", command(b.action)});
    }
    for (int i : {0, 1}) {
        host.call({"grid", "columnconfigure", btn_frame, i, "-weight", 4});
        host.call({"grid", "rowconfigure", btn_frame, i, "-weight", 4});
    }
    for (int i : {3, 2, 1, 0})
        host.call({"grid", *buttons[i].path, "-row", buttons[i].row, "-column", buttons[i].column, "-padx", 10,
                   "-pady", 10, "-sticky", "nsew"});
    // The window takes what its content asks for where that is more, within the screen.
    ui::fit_toplevel(host, v, 1000, 600);
}

std::string EditBookWindow::text_of(const std::string& text_box) {
    // The whole content as typed, less the line end a text box always holds at its end.
    return host().str({text_box, "get", "1.0", "end-1c"});
}

bool EditBookWindow::show(ui::BoxKind kind, const std::string& title, const std::string& text) {
    return survives([&] { context_.dialogs.message(kind, title, text); });
}

std::optional<bool> EditBookWindow::ask_yes_no(const std::string& title, const std::string& text) {
    return survives([&] { return context_.dialogs.ask_yes_no(title, text); });
}

std::optional<std::string> EditBookWindow::input_window(const std::string& title, const std::string& input_info,
                                                        const std::string& send_info) {
    return survives([&] { return context_.dialogs.input_window(edit_book_view, "", title, input_info, send_info); });
}

void EditBookWindow::add_book_to_listbox(const std::string& target_book_name) {
    auto value = catalogue_.books_dict.get(target_book_name);
    if (!value) return;
    host().call({listbox, "insert", "end", row_of(target_book_name, value->text)});
    listed_names_.push_back(target_book_name);
}

void EditBookWindow::del_book_from_listbox(const std::string& target_book_name) {
    auto it = std::find(listed_names_.begin(), listed_names_.end(), target_book_name);
    if (it == listed_names_.end()) return;
    host().call({listbox, "delete", static_cast<long long>(it - listed_names_.begin())});
    listed_names_.erase(it);
}

std::optional<std::string> EditBookWindow::get_now_selected_book_name() {
    std::string reason;
    auto selection = host().call({listbox, "curselection"}).elements();
    if (selection.size() != 1) {
        reason = "no row is selected";
    } else {
        size_t row = std::stoul(selection[0].str());
        if (row < listed_names_.size() && catalogue_.check_if_book_exist(listed_names_[row]))
            return listed_names_[row];
        reason = row < listed_names_.size() ? core::fill("書籍 {} 已不存在", {listed_names_[row]}) : "no such row";
    }
    if (!show(ui::BoxKind::warning, "警告", "尚未選取書籍!")) return std::nullopt;
    core::log::out(core::fill("[warn]取得目前選取書籍失敗，可能是尚未選取導致。 {}", {reason}));
    focus_force();
    return std::nullopt;
}

void EditBookWindow::add_book() {
    std::string name = text_of(add_book_name);
    std::string value = text_of(add_book_executable_path);
    Catalogue& books = catalogue_;
    if (books.check_if_book_exist(name)) {
        replace_book_value_to_new_process(name, value);
        return;
    }
    if (books.add_book_to_config(name, value)) {
        reread_();
        add_book_to_listbox(name);
    } else {
        // The reason on a line of its own: the log is not where a user looks.
        std::string text = "加入書籍失敗! 請檢察是否已輸入書籍名稱和執行檔路徑。";
        if (!books.failure_reason().empty()) text += "\n" + books.failure_reason();
        if (!show(ui::BoxKind::error, "錯誤", text)) return;
        focus_force();
    }
}

void EditBookWindow::replace_book_value_to_new_process(const std::string& target_book_name,
                                                       const std::string& new_value) {
    std::optional<bool> yes =
        ask_yes_no("資訊", "您要加入的書籍名稱已在書籍列表裡，需要使用新數據(執行檔路徑)替換\n原來的資料嗎?");
    if (!yes) return;
    focus_force();
    if (!*yes) return;
    Catalogue& books = catalogue_;
    // The file first, so that the next reading of config.ini keeps the new value.
    if (books.replace_book_value_in_config(target_book_name, new_value) &&
        books.overwrite_book_value(target_book_name, new_value)) {
        if (!show(ui::BoxKind::info, "資訊", "更新成功!\n")) return;
        focus_force();
        del_book_from_listbox(target_book_name);
        add_book_to_listbox(target_book_name);
    } else {
        if (!show(ui::BoxKind::error, "錯誤", "更新書籍失敗! 請檢察是否已輸入書籍名稱和執行檔路徑。")) return;
        focus_force();
    }
}

void EditBookWindow::rename_book_process() {
    std::optional<std::string> selected = get_now_selected_book_name();
    if (!selected) return;
    std::optional<std::string> new_name = input_window("修改書籍名稱", "輸入新書籍名稱", "修改");
    if (!new_name) return;
    Catalogue& books = catalogue_;
    if (!new_name->empty() && !books.check_if_book_exist(*new_name)) {
        if (books.rename_book(*selected, *new_name)) {
            del_book_from_listbox(*selected);
            add_book_to_listbox(*new_name);
            if (!show(ui::BoxKind::info, "資訊", "修改成功!")) return;
        } else {
            if (!show(ui::BoxKind::error, "錯誤", "嘗試修改書籍名稱失敗! 請嘗試刪除並更改名稱後再加入。")) return;
        }
    } else {
        if (!show(ui::BoxKind::error, "錯誤", "名字太短或已存在!")) return;
    }
    focus_force();
}

void EditBookWindow::del_book() {
    std::optional<std::string> selected = get_now_selected_book_name();
    if (!selected) return;
    Catalogue& books = catalogue_;
    // The file first: a book that config.ini still holds stays in memory and in the list.
    if (!books.del_book_from_config(*selected)) {
        if (!show(ui::BoxKind::error, "錯誤", "刪除書籍失敗!")) return;
        focus_force();
        return;
    }
    books.del_book_from_book_dict(*selected);
    del_book_from_listbox(*selected);
}

void EditBookWindow::delete_all_book() {
    listed_names_.clear();
    host().call({listbox, "delete", 0, "end"});
    // The box is the flow's last step: it ends there whether or not the window outlives it.
    if (catalogue_.delete_all_book()) (void)show(ui::BoxKind::info, "資訊", "刪除所有書籍成功!");
    else (void)show(ui::BoxKind::error, "錯誤", "刪除所有書籍失敗!");
}

} // namespace catalogue
