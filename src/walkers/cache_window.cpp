#include "walkers/cache_window.hpp"

#include "ui/font.hpp"
#include "ui/photo.hpp"
#include "walkers/copy.hpp"
#include "walkers/marquee.hpp"
#include "walkers/window_sink.hpp"

namespace walkers {
namespace {

int next_window_id() {
    static int id = 0;
    return ++id;
}

// The cache window warns in the quick search's words.
const char* const debug_warning =
    "在開啟Debug視窗時使用DEZ搜索\n(且打開向標準輸出流輸出遞歸資訊功能)會導致\n視窗更新堵塞甚至停止運行(直到搜索結束)。";

} // namespace

CacheWindow& CacheWindow::open(const ui::Context& context, Needs needs) {
    return context.host.keep(std::make_unique<CacheWindow>(context, std::move(needs)));
}

CacheWindow::CacheWindow(const ui::Context& context, Needs needs)
    : ui::Window(context.host, ".fcache" + std::to_string(next_window_id())),
      context_(context),
      needs_(std::move(needs)) {
    ui::Host& h = host();
    const std::string& w = FCache_window;
    h.call({"toplevel", w});
    h.call({"wm", "title", w, "緩存"});
    h.call({"wm", "geometry", w, "500x320"});
    // X11 takes no .ico as a window icon: its decoded picture is the icon photo.
    icon_ = context_.pictures.photo(context_.textures.download_icon);
    h.call({"wm", "iconphoto", w, icon_->name()});

    const std::string top_frame = w + ".top_frame";
    h.call({"frame", top_frame});
    h.call({"pack", top_frame, "-side", "top", "-fill", "x", "-expand", 1, "-anchor", "n"});
    sel_a_path_message = top_frame + ".sel_a_path_message";
    h.call({"label", sel_a_path_message, "-text", "請先選擇要緩存的書籍路徑\n(檔案夾內可包含多個書籍)", "-font",
            ui::font(h, "Cascadia Mono SemiBold", 10)});
    h.call({"pack", sel_a_path_message, "-side", "left", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", 10});

    src_dir = variable("src_dir", ui::Obj::text(""));
    dest_dir = variable("dest_dir", ui::Obj::text(""));
    print_file_path_info_to_stdout_var = variable("per_file", ui::Obj::integer(0));
    calculate_number_of_files_var = variable("pre_count", ui::Obj::integer(0));
    progress_var = variable("progress", ui::Obj::integer(0));

    print_file_path_info_to_stdout = w + ".print_file_path_info_to_stdout";
    h.call({"checkbutton", print_file_path_info_to_stdout, "-text", "向標準輸出流輸出遞歸資訊", "-variable",
            print_file_path_info_to_stdout_var});
    h.call({"pack", print_file_path_info_to_stdout});
    calculate_number_of_files = w + ".calculate_number_of_files";
    h.call({"checkbutton", calculate_number_of_files, "-text", "計算指定搜索路徑檔案數量\n(如果檔案很多不推薦使用)",
            "-variable", calculate_number_of_files_var, "-state", "active"});
    h.call({"pack", calculate_number_of_files, "-padx", 10, "-pady", 5});

    const std::string info_frame = top_frame + ".info_frame";
    h.call({"frame", info_frame});
    h.call({"pack", info_frame, "-side", "right", "-padx", 10, "-pady", 10, "-expand", 1, "-fill", "both"});
    progress_bar = info_frame + ".progress_bar";
    h.call({"ttk::progressbar", progress_bar, "-orient", "horizontal", "-variable", progress_var});
    h.call({"pack", progress_bar, "-side", "bottom", "-fill", "both", "-padx", 10, "-pady", 10, "-expand", 1});
    cache_info = info_frame + ".cache_info";
    h.call({"label", cache_info, "-text", "緩存訊息", "-font", ui::font(h, "Cascadia Mono SemiBold", 11)});
    h.call({"pack", cache_info, "-side", "top", "-fill", "both", "-padx", 10, "-pady", 5, "-expand", 1});

    const std::string btn_frame = w + ".btn_frame";
    h.call({"frame", btn_frame, "-height", 50});
    h.call({"pack", btn_frame, "-side", "bottom", "-fill", "x", "-padx", 10, "-pady", 10, "-expand", 1});
    for (int column = 0; column < 4; ++column) h.call({"grid", "columnconfigure", btn_frame, column, "-weight", 4});

    ui::Obj button_font = ui::font(h, "Cascadia Mono SemiBold", 10);
    struct Button {
        std::string* path;
        const char* name;
        const char* text;
        const char* background;
        const char* foreground;
        std::function<void()> action;
    };
    auto make_button = [&](int column, const Button& b) {
        *b.path = btn_frame + "." + b.name;
        h.call({"button", *b.path, "-text", b.text, "-padx", 8, "-pady", 8, "-font", button_font, "-borderwidth", 2,
                "-relief", "groove", "-background", b.background, "-foreground", b.foreground, "-command",
                command(b.action)});
        h.call({"grid", *b.path, "-row", 0, "-column", column, "-padx", 10, "-pady", 10});
    };
    make_button(0, {&change_src_dir_btn, "change_src_dir_btn", "更改緩存來源", "#85e2ff", "black",
                    [this] { change_src_dir(); }});
    make_button(1, {&change_dest_dir_btn, "change_dest_dir_btn", "更改緩存目的地", "#14db2e", "black",
                    [this] { change_dest_dir(); }});
    marquee_ = Marquee::create(h, cache_info, "尚未開始緩存   ", life(), needs_.stop_list);
    marquee_->start();
    make_button(2, {&start_cache_btn, "start_cache_btn", "開始緩存", "#ffd500", "black", [this] { do_cache(); }});
    make_button(3, {&stop_fcopy_btn, "stop_fcopy_btn", "中止緩存", "#db3214", "white", [this] { stop_fcopy(); }});
    h.call({"wm", "protocol", w, "WM_DELETE_WINDOW", command([this] { exit_window(); })});
}

CacheWindow::~CacheWindow() {
    // No write of the marquee outlives the window.
    marquee_->close();
}

bool CacheWindow::show(ui::BoxKind kind, const std::string& title, const std::string& text) {
    return survives([&] { context_.dialogs.message(kind, title, text); });
}

std::optional<bool> CacheWindow::ask_yes_no(const std::string& title, const std::string& text) {
    return survives([&] { return context_.dialogs.ask_yes_no(title, text); });
}

bool CacheWindow::switch_on(const std::string& variable) { return host().get_variable(variable).str() != "0"; }

void CacheWindow::change_dir(const std::string& variable) {
    std::optional<std::string> folder = survives([&] { return context_.dialogs.choose_directory(); });
    if (!folder) return;
    if (!folder->empty()) host().set_variable(variable, ui::Obj::text(*folder));
    focus_force();
}

void CacheWindow::change_src_dir() { change_dir(src_dir); }
void CacheWindow::change_dest_dir() { change_dir(dest_dir); }

void CacheWindow::do_cache() {
    // 1. Per-file lines while the debug console shows every line.
    if (needs_.debug_mode() && switch_on(print_file_path_info_to_stdout_var)) {
        if (!show(ui::BoxKind::warning, "警告", debug_warning)) return;
        std::optional<bool> go_on = ask_yes_no("資訊", "您確定要繼續嗎?");
        if (!go_on) return;
        focus_force();
        if (!*go_on) return;
    }
    // 2. Both folders (no focus taken back after this box).
    if (host().get_variable(src_dir).str().empty() || host().get_variable(dest_dir).str().empty()) {
        (void)show(ui::BoxKind::warning, "警告", "尚未選取路徑!");
        return;
    }
    // 3. One copy at a time, unless the user wants the running one stopped: a "no" ends the start.
    if (needs_.jobs.running()) {
        std::optional<bool> replace =
            ask_yes_no("資訊", "已有一個搜索器正在運行，需要停止目前的搜索器並開啟新\n工作嗎?");
        if (!replace) return;
        if (*replace) needs_.jobs.stop_running();
        focus_force();
        if (!*replace) return;
    }
    // 4.
    start_job();
}

void CacheWindow::stop_fcopy() {
    if (auto job = last_job_.lock()) job->request_stop();
}

void CacheWindow::start_job() {
    CopyArgs args;
    args.src_dir = host().get_variable(src_dir).str();
    args.dest_dir = host().get_variable(dest_dir).str();
    args.print_file_path_info = switch_on(print_file_path_info_to_stdout_var);
    args.calculate_number_of_files = switch_on(calculate_number_of_files_var);
    auto sink = std::make_shared<WindowSink>(host(), context_.dialogs,
                                             WindowSink::Widgets{FCache_window, cache_info, progress_bar, progress_var, ""},
                                             marquee_, life(), needs_.application);
    auto job = std::make_shared<FCopy>(std::move(sink), std::move(args));
    last_job_ = job;
    needs_.jobs.start(std::move(job));
}

void CacheWindow::exit_window() {
    marquee_->stop();
    stop_fcopy();
    // Ends this object.
    host().call({"destroy", FCache_window});
}

} // namespace walkers
