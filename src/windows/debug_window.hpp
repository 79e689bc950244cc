#pragma once
// The debug console: from its making to the end of the run, everything the program writes to standard
// output and standard error (every thread, every library) shows in its text view. It saves that text to
// a file, can end the whole program, and hides instead of closing. At most one per process.
#include <memory>
#include <string>

#include "core/stop_list.hpp"
#include "ui/context.hpp"
#include "ui/window.hpp"
#include "windows/console_feed.hpp"

namespace platform {
class OutputCapture;
}

namespace windows {

class VDebugWindow : public ui::Window {
public:
    // The first line of the view.
    static constexpr const char* confirmation = "[Debug Window] 重定向Stdout到Stdout捕捉器成功!\n";

    // Builds and shows the console and takes over both output streams; the capture's reader registers
    // with `stops` as its last entry (at the end of the run it gives the streams back and drains the
    // rest). `root_dir` holds the assets; `vellumry_window` is the main window that the force-close
    // button ends. Raises core::MissingFileError for a missing asset.
    VDebugWindow(const ui::Context& context, core::StopList& stops, const std::string& root_dir,
                 std::string vellumry_window);
    ~VDebugWindow() override;

    // Both output streams into the view (called once, by the constructor).
    void redirect_stdout();
    // The window's close button: hides the console; it keeps receiving.
    void close_warning();
    // "強制關閉": ends the run with status 1.
    void kill_all();
    // "轉存輸出": saves everything written into the console so far, every byte (long lines that the
    // view shows cut included whole), to a file that the user names, as UTF-8 with CR LF line ends. A failure raises core::Error (reported on standard error).
    void dump_stdout();
    // Shows the console (when hidden, or minimised). On the UI thread.
    void show();

    // The widgets.
    const std::string container;
    const std::string btn_frame;
    const std::string stdout_record_box;
    const std::string scrollbar;
    const std::string kill_all_btn;
    const std::string save_stdout_btn;
    const std::string& vellumry_window() const { return vellumry_window_; }
    // The text on its way into the view (tests and benchmarks).
    ConsoleFeed& feed() { return *feed_; }
    platform::OutputCapture* capture() { return capture_.get(); }

private:
    void write_to_view(std::string_view text, std::uint64_t open_cut);

    const ui::Context& context_;
    core::StopList& stops_;
    std::string vellumry_window_;
    std::shared_ptr<ConsoleFeed> feed_;
    // Whether the view ends with the mark of a line still being cut (tagged "open_cut").
    bool open_mark_shown_ = false;
    std::shared_ptr<ui::Photo> icon_;
    std::unique_ptr<platform::OutputCapture> capture_;
    core::StopList::Registration capture_registration_;
};

} // namespace windows
