#include "catalogue/open_book.hpp"

#include "catalogue/opening.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/platform.hpp"
#include "ui/font.hpp"
#include "ui/photo.hpp"
#include "ui/screen_fit.hpp"

namespace catalogue {

OpenBook::OpenBook(const ui::Context& context, Catalogue& catalogue, std::function<void()> reread)
    : ui::Window(context.host, ".openbook"), context_(context), catalogue_(catalogue), reread_(std::move(reread)) {
    ui::Host& h = host();
    h.call({"toplevel", window});
    h.call({"wm", "withdraw", window});
    h.call({"wm", "title", window, "OpenBook"});
    h.call({"wm", "resizable", window, 1, 1});
    // X11 takes no .ico as a window icon: its decoded picture is the icon photo.
    icon_ = context_.pictures.photo(context_.textures.open_book_icon);
    h.call({"wm", "iconphoto", window, icon_->name()});
    h.call({"wm", "protocol", window, "WM_DELETE_WINDOW", command([this] { safe_close(); })});

    // The window keeps the default look, whatever config.ini sets.
    h.call({"label", listbox_frame, "-background", context_.themes.original_text("main_label_background_color")});
    h.call({"pack", listbox_frame, "-fill", "both", "-expand", 1, "-anchor", "nw"});
    // The selection stays the list's own: on X11 selecting text elsewhere would clear it.
    h.call({"listbox", listbox, "-font", ui::font(h, "Cascadia Mono SemiBold", 12), "-exportselection", 0});
    h.call({"pack", listbox, "-side", "left", "-fill", "both", "-expand", 1, "-anchor", "nw"});
    h.call({"frame", scrollbar_frame, "-width", 10});
    h.call({"pack", scrollbar_frame, "-side", "right", "-fill", "y"});
    h.call({"scrollbar", scrollbar, "-orient", "vertical", "-command", ui::Host::script({listbox, "yview"})});
    h.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
    h.call({listbox, "configure", "-yscrollcommand", ui::Host::script({scrollbar, "set"})});
    h.call({"frame", btn_and_info_frame, "-width", 20});
    h.call({"pack", btn_and_info_frame, "-side", "bottom", "-fill", "x"});
    ui::Obj label_font = ui::font(h, "Cascadia Mono", 10, "bold");
    h.call({"label", now_selected_message, "-text", "尚未選擇書籍", "-font", label_font});
    h.call({"pack", now_selected_message, "-side", "left"});
    h.call({"label", length_of_books_info, "-text", core::fill("書籍數量 {}", {"0"}), "-font", label_font});
    h.call({"pack", length_of_books_info, "-side", "right"});
    h.call({"button", btn, "-text", "開啟書籍", "-anchor", "se", "-padx", 10, "-pady", 10, "-borderwidth", 2,
            "-background", "white", "-relief", "groove", "-font", ui::font(h, "Cascadia Mono SemiBold", 10)});
    h.call({"pack", btn, "-anchor", "center"});
    bind(listbox, "<<ListboxSelect>>", [this](const std::vector<std::string>&) { show_selected(); });
    h.call({btn, "configure", "-command", command([this] { do_open_book(); })});
    // The window takes what its content asks for where that is more, within the screen.
    ui::fit_toplevel(h, window, 700, 520);
}

// The window, its commands and a showing still pending go with the object (the host may live on for
// the start-up guard's boxes).
OpenBook::~OpenBook() = default;

void OpenBook::open_book_main_window() {
    ui::Host& host = this->host();
    // Shown by the event loop, after the list below is filled.
    after(0, [this] { this->host().call({"wm", "deiconify", window}); });
    reread_();
    host.call({now_selected_message, "configure", "-text", "尚未選擇書籍"});
    host.call({length_of_books_info, "configure", "-text",
               core::fill("書籍數量 {}", {std::to_string(catalogue_.get_length_of_books())})});
    host.call({listbox, "delete", 0, "end"});
    listed_names_.clear();
    if (catalogue_.get_length_of_books() > 0) {
        no_book_available = false;
        listed_names_ = catalogue_.books_dict.names();
        // Every name in one insert: one call instead of one per book.
        ui::Words insert{listbox, "insert", "end"};
        insert.reserve(listed_names_.size() + 3);
        for (const std::string& name : listed_names_) insert.emplace_back(name);
        host.call(insert);
    } else {
        no_book_available = true;
    }
    if (no_book_available) host.call({now_selected_message, "configure", "-text", "選擇框已關閉"});
}

void OpenBook::safe_close() { host().call({"wm", "withdraw", window}); }

std::optional<std::string> OpenBook::selected_row_name() {
    auto selection = host().call({listbox, "curselection"}).elements();
    if (selection.size() != 1) return std::nullopt;
    size_t row = std::stoul(selection[0].str());
    if (row >= listed_names_.size()) return std::nullopt;
    return listed_names_[row];
}

void OpenBook::show_selected() {
    if (no_book_available) return;
    auto name = selected_row_name();
    if (!name) return;
    std::string shown = core::count_code_points(*name) > 6 ? core::first_code_points(*name, 6) + "..." : *name;
    host().call({now_selected_message, "configure", "-text", core::fill("目前已選擇:\n {}", {shown})});
}

void OpenBook::do_open_book() {
    if (no_book_available) {
        context_.dialogs.error("錯誤", "無可用書籍。");
        focus_force();
        return;
    }
    auto name = selected_row_name();
    if (!name) return;
    selected_book_name = *name;
    start_open_book();
}

void OpenBook::start_open_book() {
    // Taken before the notice: events run while it shows (a scheduled opening, a second click) and may
    // select another book meanwhile.
    std::optional<std::string> name = selected_book_name;
    context_.dialogs.timed_message("正在打開書籍...", "準備中", ui::BoxKind::info, 800);
    // The end of the run may have come meanwhile and taken the window with it: nothing is left to
    // open the book for, and a box now would fail on destroyed windows.
    if (!host().window_exists(window)) return;
    std::optional<BookValue> value = name ? catalogue_.books_dict.get(*name) : std::nullopt;
    if (value && value->exec_path()) {
        execute_book(*value->exec_path());
    } else if (value && value->url()) {
        open_website(*value->url());
    } else {
        context_.dialogs.error("錯誤", "無法打開書籍! (找不到指定的開啟方式)");
        focus_force();
    }
}

void OpenBook::execute_book(const std::string& exec_path) {
    core::log::out(core::fill("[OpenBook]Exec info : {}", {exec_path}));
    platform::LaunchResult result;
    if (is_executable(exec_path)) {
        // The program may have gone since it was looked at.
        if (!platform::path_exists(exec_path)) {
            context_.dialogs.error("", "開啟的書籍執行檔不存在。");
            focus_force();
            return;
        }
        result = context_.launcher.start_program(exec_path);
    } else {
        core::log::out(core::fill("[OpenBook]檔案 {} 似乎不是可執行檔案。 正在使用替代方法開啟...", {exec_path}));
        result = context_.launcher.open_path(exec_path);
    }
    if (!result.ok) {
        core::log::out(core::fill("[err] OpenBook>指定的書籍/程式無法打開，錯誤代碼:\n{}\n執行檔案路徑: {}",
                                  {result.error, exec_path}));
        context_.dialogs.error("錯誤", core::fill("指定的書籍/程式無法打開，錯誤代碼:\n{}\n執行檔案路徑: {}",
                                                   {result.error, exec_path}));
        focus_force();
    }
}

void OpenBook::open_website(const std::string& url) {
    // No box: a browser that fails later is logged by the launcher alone, and one that cannot start is
    // logged here in the same way.
    platform::LaunchResult result = context_.launcher.open_url(url);
    if (!result.ok) core::log::out(core::fill("[err] OpenBook>無法打開網頁 {}，錯誤代碼: {}", {url, result.error}));
}

} // namespace catalogue
