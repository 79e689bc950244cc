#include "windows/debug_window.hpp"

#include "core/error.hpp"
#include "platform/files.hpp"
#include "platform/output_capture.hpp"
#include "ui/photo.hpp"
#include "ui/poster.hpp"
#include "ui/screen_fit.hpp"
#include "ui/txe.hpp"

namespace windows {

VDebugWindow::VDebugWindow(const ui::Context& context, core::StopList& stops, const std::string& root_dir,
                           std::string vellumry_window)
    : ui::Window(context.host, ui::child_path(".", "vdebugwindow")),
      container(child("container")),
      btn_frame(child("btn_frame")),
      stdout_record_box(ui::child_path(container, "stdout_record_box")),
      scrollbar(ui::child_path(container, "scrollbar")),
      kill_all_btn(ui::child_path(btn_frame, "kill_all_btn")),
      save_stdout_btn(ui::child_path(btn_frame, "save_stdout_btn")),
      context_(context),
      stops_(stops) {
    ui::Host& h = host();
    std::weak_ptr<ui::Poster> poster = h.poster();
    feed_ = ConsoleFeed::make([poster](std::function<void()> work) {
        auto p = poster.lock();
        return p && p->post(std::move(work));
    });
    // 1. A top-level window of the main window.
    h.call({"toplevel", path()});
    h.call({"wm", "title", path(), "Debug Window"});
    // 2. Its own asset table; the wrench as the window's icon.
    ui::Textures textures(root_dir);
    icon_ = context_.pictures.photo(textures.wrench_ico);
    h.call({"wm", "iconphoto", path(), icon_->name()});
    // 3-5. The text view above the button row.
    h.call({"frame", container});
    h.call({"pack", container, "-side", "top", "-fill", "both", "-expand", 1});
    h.call({"frame", btn_frame, "-height", 50});
    h.call({"pack", btn_frame, "-side", "bottom", "-fill", "x"});
    h.call({"text", stdout_record_box, "-background", "black", "-foreground", "white"});
    h.call({"pack", stdout_record_box, "-side", "left", "-fill", "both", "-expand", 1, "-padx", 10});
    feed_->show_with([this](std::string_view text, std::uint64_t open_cut) { write_to_view(text, open_cut); });
    // The confirmation line comes first, before anything the streams bring.
    feed_->append(confirmation);
    // 6. From here on both output streams come into the view.
    redirect_stdout();
    // 7. The scroll bar and the view move together.
    h.call({"ttk::scrollbar", scrollbar, "-orient", "vertical"});
    h.call({"pack", scrollbar, "-side", "right", "-fill", "y"});
    h.call({stdout_record_box, "configure", "-yscrollcommand", ui::Host::script({scrollbar, "set"})});
    h.call({scrollbar, "configure", "-command", ui::Host::script({stdout_record_box, "yview"})});
    // 8-9. The two buttons.
    h.call({"button", kill_all_btn, "-text", "強制關閉", "-command", command([this] { kill_all(); }), "-borderwidth", 2,
            "-relief", "groove", "-background", "red", "-foreground", "white", "-height", 2, "-width", 10});
    h.call({"pack", kill_all_btn, "-side", "left", "-padx", 10, "-pady", 10});
    h.call({"button", save_stdout_btn, "-text", "轉存輸出", "-command", command([this] { dump_stdout(); }),
            "-borderwidth", 2, "-relief", "groove", "-background", "yellow", "-foreground", "black", "-height", 2,
            "-width", 10});
    h.call({"pack", save_stdout_btn, "-side", "left", "-padx", 6, "-pady", 10});
    // 10. Its close button hides it.
    h.call({"wm", "protocol", path(), "WM_DELETE_WINDOW", command([this] { close_warning(); })});
    // 11. The confirmation line shows at once (with what was written since step 6).
    feed_->apply_all();
    // 12.
    vellumry_window_ = std::move(vellumry_window);
    // The window takes what its content asks for where that is more, within the screen.
    ui::fit_toplevel(h, path(), 800, 600);
}


VDebugWindow::~VDebugWindow() {
    feed_->show_with({});
    capture_registration_.reset();
    capture_.reset();
}

void VDebugWindow::redirect_stdout() {
    if (capture_) return;
    std::weak_ptr<ConsoleFeed> feed = feed_;
    capture_ = std::make_unique<platform::OutputCapture>([feed](std::string_view text) {
        if (auto f = feed.lock()) f->append(text);
    });
    capture_registration_ = stops_.add(capture_->stop_entry());
}

void VDebugWindow::write_to_view(std::string_view text, std::uint64_t open_cut) {
    ui::Host& h = host();
    if (!h.window_exists(stdout_record_box)) return;
    h.call({stdout_record_box, "configure", "-state", "normal"});
    // The mark after a line still being cut gives way to what follows it.
    if (open_mark_shown_) h.call({stdout_record_box, "delete", "open_cut.first", "open_cut.last"});
    open_mark_shown_ = false;
    if (!text.empty()) h.call({stdout_record_box, "insert", "end", text});
    if (open_cut != 0) {
        h.call({stdout_record_box, "insert", "end", ConsoleFeed::cut_mark(open_cut), "open_cut"});
        open_mark_shown_ = true;
    }
    h.call({stdout_record_box, "see", "end"});
    h.call({stdout_record_box, "configure", "-state", "disabled"});
}

void VDebugWindow::close_warning() { host().call({"wm", "withdraw", path()}); }

void VDebugWindow::show() {
    if (host().window_exists(path())) host().call({"wm", "deiconify", path()});
}

void VDebugWindow::kill_all() {
    // Destroys the main window (and with it every window) and ends the run with status 1, through the
    // orderly end: every thread is stopped and joined.
    host().request_exit(1);
}

void VDebugWindow::dump_stdout() {
    // Everything written so far, the text still on its way and every long line whole included.
    std::string text = feed_->record();
    std::string name = context_.dialogs.save_file(".txt");
    if (name.empty()) return;
    std::string bytes;
    bytes.reserve(text.size() + text.size() / 32);
    for (char c : text) {
        if (c == '\n') bytes += '\r';
        bytes += c;
    }
    // Written whole through the file layer: a failed save leaves what was there, and the name reaches
    // the system as UTF-8 on every side.
    platform::files::replace(name, platform::files::resolve_links(name), bytes, {});
}

} // namespace windows
