/*
 * Builds a top-level window and gives derived windows the steps around a job: two checks that may
 * ask the user, a sink onto the widgets, the start and the stop. The job holder in `needs_` is
 * shared by the windows of a kind, while `last_job_` belongs to this one. `start_marquee` must
 * come before `stop_marquee` and `make_sink`, because `marquee_` is empty until then.
 */
#include "walkers/walker_window.hpp"

#include "ui/font.hpp"
#include "ui/photo.hpp"
#include "walkers/marquee.hpp"

namespace walkers {
namespace {

// Both windows warn in the quick search's words.
const char* const debug_warning =
    "在開啟Debug視窗時使用DEZ搜索\n(且打開向標準輸出流輸出遞歸資訊功能)會導致\n視窗更新堵塞甚至停止運行(直到搜索結束)。";

} // namespace

WalkerWindow::WalkerWindow(const ui::Context& context, Needs needs, std::string path, const std::string& title,
                           const std::string& icon)
    : ui::Window(context.host, std::move(path)), context_(context), needs_(std::move(needs)) {
    ui::Host& h = host();
    h.call({"toplevel", this->path()});
    h.call({"wm", "title", this->path(), title});
    // X11 takes no .ico as a window icon: its decoded picture is the icon photo.
    icon_ = context_.pictures.photo(icon);
    h.call({"wm", "iconphoto", this->path(), icon_->name()});
}

WalkerWindow::~WalkerWindow() {
    // Empty when `start_marquee` was never called. This body runs before the base window is
    // destroyed.
    if (marquee_) marquee_->close();
}

void WalkerWindow::start_marquee(const std::string& label, const std::string& idle_text) {
    marquee_ = Marquee::create(host(), label, idle_text, life(), needs_.stop_list);
    marquee_->start();
}

void WalkerWindow::stop_marquee() { marquee_->stop(); }

// The comparison is on text: just "0" is off, so "1" is on and so is an empty value.
bool WalkerWindow::switch_on(const std::string& variable) { return host().get_variable(variable).str() != "0"; }

std::string WalkerWindow::add_button(const std::string& frame, const Button& b, int column, int grid_pad) {
    ui::Host& h = host();
    const std::string path = frame + "." + b.name;
    h.call({"button", path, "-text", b.text, "-padx", 8, "-pady", 8, "-font", ui::font(h, "Cascadia Mono SemiBold", 10),
            "-borderwidth", 2, "-relief", "groove", "-background", b.background, "-foreground", b.foreground,
            "-command", command(b.action)});
    h.call({"grid", path, "-row", 0, "-column", column, "-padx", grid_pad, "-pady", grid_pad});
    return path;
}

bool WalkerWindow::debug_output_accepted(const std::string& per_file_var) {
    // The switch is read only when the console is open; with either one off the start goes on
    // without a box.
    if (!needs_.debug_mode() || !switch_on(per_file_var)) return true;
    if (!show(ui::BoxKind::warning, "警告", debug_warning)) return false;
    std::optional<bool> go_on = ask_yes_no("資訊", "您確定要繼續嗎?");
    // No answer means the window went during the question, so this returns before `focus_force`
    // could touch the ended object. A plain no still gets the focus back.
    if (!go_on) return false;
    focus_force();
    return *go_on;
}

bool WalkerWindow::running_job_replaced() {
    if (!needs_.jobs.running()) return true;
    std::optional<bool> replace = ask_yes_no("資訊", "已有一個搜索器正在運行，需要停止目前的搜索器並開啟新\n工作嗎?");
    if (!replace) return false;
    // The job asked about, whichever window started it; the new job never clears this stop.
    if (*replace) needs_.jobs.stop_running();
    focus_force();
    return *replace;
}

std::shared_ptr<WindowSink> WalkerWindow::make_sink(WindowSink::Widgets widgets) {
    // The sink shares the marquee that exists now but gets just a weak token of the window's life,
    // so a job running on does not keep the window.
    return std::make_shared<WindowSink>(host(), context_.dialogs, std::move(widgets), marquee_, life(),
                                        needs_.application);
}

void WalkerWindow::start(std::shared_ptr<WalkerJob> job) {
    // Copied before the move below empties `job`. The pointer is weak, so the window does not
    // prolong the job's life.
    last_job_ = job;
    needs_.jobs.start(std::move(job));
}

void WalkerWindow::stop_own_job() {
    // Unlike the stop in `running_job_replaced`, this leaves a job started by another window
    // alone. `lock` gives null once the job is freed.
    if (auto job = last_job_.lock()) job->request_stop();
}

bool WalkerWindow::show(ui::BoxKind kind, const std::string& title, const std::string& text) {
    return survives([&] { context_.dialogs.message(kind, title, text); });
}

std::optional<bool> WalkerWindow::ask_yes_no(const std::string& title, const std::string& text) {
    return survives([&] { return context_.dialogs.ask_yes_no(title, text); });
}

std::optional<std::string> WalkerWindow::choose_directory() {
    return survives([&] { return context_.dialogs.choose_directory(); });
}

} // namespace walkers
