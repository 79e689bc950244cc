#pragma once
// The cache window: a source and a destination folder, and a copy job that copies what the source
// holds into the destination while the window shows its status and progress. Each opening builds a
// window of its own, which lives until the user closes it; closing it stops the copy it started.
#include <string>

#include "walkers/walker_window.hpp"

namespace walkers {

class CacheWindow : public WalkerWindow {
public:
    // Builds a new window, kept by the host until the user closes it.
    static CacheWindow& open(const ui::Context& context, Needs needs);
    CacheWindow(const ui::Context& context, Needs needs);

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

private:
    void change_dir(const std::string& variable);
    void start_job();
};

} // namespace walkers
