/*
 * Builds the cache window's widgets and turns its buttons into a copy job. The two folders and the
 * two switches live in Tk variables: the dialogs and checkbuttons write them, and do_cache reads
 * them when the user starts. A start passes checks that can each end it, then start_job packs the
 * values into a CopyArgs and hands an FCopy to the base class. The job reports through a sink made
 * from this window's widget paths. Closing goes through exit_window, which stops the marquee and
 * the job before the Tk window is destroyed.
 */
#include "walkers/cache_window.hpp"

#include "ui/font.hpp"
#include "ui/screen_fit.hpp"
#include "walkers/copy.hpp"

namespace walkers {
CacheWindow& CacheWindow::open(const ui::Context& context, Needs needs) {
    // The host owns the object, so the reference holds only until the Tk window is destroyed.
    return context.host.keep(std::make_unique<CacheWindow>(context, std::move(needs)));
}

CacheWindow::CacheWindow(const ui::Context& context, Needs needs)
    : WalkerWindow(context, std::move(needs), ui::Window::new_path(".fcache"), "緩存",
                   context.textures.download_icon) {
    ui::Host& h = host();
    const std::string& w = FCache_window;

    // The top frame holds the folder message on its left and info_frame, with the status text over
    // the bar, on its right.
    const std::string top_frame = w + ".top_frame";
    h.call({"frame", top_frame});
    h.call({"pack", top_frame, "-side", "top", "-fill", "x", "-expand", 1, "-anchor", "n"});
    sel_a_path_message = top_frame + ".sel_a_path_message";
    h.call({"label", sel_a_path_message, "-text", "請先選擇要緩存的書籍路徑\n(檔案夾內可包含多個書籍)", "-font",
            ui::font(h, "Cascadia Mono SemiBold", 10)});
    h.call({"pack", sel_a_path_message, "-side", "left", "-fill", "both", "-expand", 1, "-padx", 10, "-pady", 10});

    // Empty text means that no folder is chosen yet; do_cache tests for it.
    src_dir = variable("src_dir", ui::Obj::text(""));
    dest_dir = variable("dest_dir", ui::Obj::text(""));
    print_file_path_info_to_stdout_var = variable("per_file", ui::Obj::integer(0));
    calculate_number_of_files_var = variable("pre_count", ui::Obj::integer(0));
    // Shared by the bar, which shows its value, and the job's sink, which is given its name in
    // start_job.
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
    // Equal weights give the four button columns equal shares of any extra width.
    for (int column = 0; column < 4; ++column) h.call({"grid", "columnconfigure", btn_frame, column, "-weight", 4});

    change_src_dir_btn = add_button(
        btn_frame, {"change_src_dir_btn", "更改緩存來源", "#85e2ff", "black", [this] { change_src_dir(); }}, 0, 10);
    change_dest_dir_btn = add_button(
        btn_frame, {"change_dest_dir_btn", "更改緩存目的地", "#14db2e", "black", [this] { change_dest_dir(); }}, 1, 10);
    // The marquee starts before the last two buttons exist.
    start_marquee(cache_info, "尚未開始緩存   ");
    start_cache_btn = add_button(btn_frame, {"start_cache_btn", "開始緩存", "#ffd500", "black", [this] { do_cache(); }}, 2, 10);
    stop_fcopy_btn = add_button(btn_frame, {"stop_fcopy_btn", "中止緩存", "#db3214", "white", [this] { stop_fcopy(); }}, 3, 10);
    // Replaces Tk's default of destroying the window at once, so that exit_window can stop the job
    // first.
    h.call({"wm", "protocol", w, "WM_DELETE_WINDOW", command([this] { exit_window(); })});
    // The window takes what its content asks for where that is more, within the screen.
    ui::fit_toplevel(h, w, 500, 320);
}

void CacheWindow::change_dir(const std::string& variable) {
    std::optional<std::string> folder = choose_directory();
    // No value ends the method before anything of the object is used; an empty folder leaves the
    // variable as it was but still takes the focus back.
    if (!folder) return;
    if (!folder->empty()) host().set_variable(variable, ui::Obj::text(*folder));
    focus_force();
}

void CacheWindow::change_src_dir() { change_dir(src_dir); }
void CacheWindow::change_dest_dir() { change_dir(dest_dir); }

void CacheWindow::do_cache() {
    // 1. Per-file lines while the debug console shows every line.
    if (!debug_output_accepted(print_file_path_info_to_stdout_var)) return;
    // 2. Both folders (no focus taken back after this box).
    if (host().get_variable(src_dir).str().empty() || host().get_variable(dest_dir).str().empty()) {
        (void)show(ui::BoxKind::warning, "警告", "尚未選取路徑!");
        return;
    }
    // 3. One copy at a time, unless the user wants the running one stopped: a "no" ends the start.
    if (!running_job_replaced()) return;
    // 4.
    start_job();
}

void CacheWindow::stop_fcopy() { stop_own_job(); }

void CacheWindow::start_job() {
    CopyArgs args;
    // The values are read once, at the start, so a folder or switch changed later affects the next
    // job and not this one.
    args.src_dir = host().get_variable(src_dir).str();
    args.dest_dir = host().get_variable(dest_dir).str();
    args.print_file_path_info = switch_on(print_file_path_info_to_stdout_var);
    args.calculate_number_of_files = switch_on(calculate_number_of_files_var);
    start(std::make_shared<FCopy>(make_sink({FCache_window, cache_info, progress_bar, progress_var, ""}), std::move(args)));
}

void CacheWindow::exit_window() {
    // Both stops are calls on this object, so they must come before the destroy that ends it.
    stop_marquee();
    stop_own_job();
    // Ends this object.
    host().call({"destroy", FCache_window});
}

} // namespace walkers
