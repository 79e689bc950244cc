#pragma once
// The cache window: a source and a destination folder, and a copy job that copies what the source
// holds into the destination while the window shows its status and progress. Each opening builds a
// window of its own, which lives until the user closes it; closing it stops the copy it started.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/stop_list.hpp"
#include "ui/context.hpp"
#include "ui/window.hpp"
#include "walkers/holder.hpp"

namespace ui {
class Photo;
}

namespace walkers {

class Marquee;

class CacheWindow : public ui::Window {
public:
    // What the window needs of the program besides its context.
    struct Needs {
        // The last copy job of every cache window.
        JobHolder& jobs;
        // Whether the debug console is open, asked at each start.
        std::function<bool()> debug_mode;
        // Where the window's marquee threads register for the end of the run.
        core::StopList& stop_list;
        // Expires with the application: a job's result box is dropped after that.
        std::weak_ptr<const bool> application;
    };

    // Builds a new window, kept by the host until the user closes it.
    static CacheWindow& open(const ui::Context& context, Needs needs);
    CacheWindow(const ui::Context& context, Needs needs);
    ~CacheWindow() override;

    const std::string FCache_window = path();
    // Widgets.
    std::string sel_a_path_message, print_file_path_info_to_stdout, calculate_number_of_files, progress_bar,
        cache_info;
    std::string change_src_dir_btn, change_dest_dir_btn, start_cache_btn, stop_fcopy_btn;
    // Tk variables.
    std::string src_dir, dest_dir, print_file_path_info_to_stdout_var, calculate_number_of_files_var, progress_var;

    // The buttons' and the close button's actions.
    void change_src_dir();
    void change_dest_dir();
    void do_cache();
    void stop_fcopy();
    void exit_window();

    // The status marquee (tests count its starts).
    const Marquee& marquee() const { return *marquee_; }

private:
    void change_dir(const std::string& variable);
    bool switch_on(const std::string& variable);
    void start_job();

    [[nodiscard]] bool show(ui::BoxKind kind, const std::string& title, const std::string& text);
    [[nodiscard]] std::optional<bool> ask_yes_no(const std::string& title, const std::string& text);

    const ui::Context& context_;
    Needs needs_;
    std::shared_ptr<ui::Photo> icon_;
    std::shared_ptr<Marquee> marquee_;
    // The job this window started last: its stop button stops it.
    std::weak_ptr<WalkerJob> last_job_;
};

} // namespace walkers
