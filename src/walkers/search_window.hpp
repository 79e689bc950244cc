#pragma once
// The DEZ quick-search window: the folder to search, the filter names and switches, a search job
// started and stopped from it, its found files, and the save of those files as books. Each opening
// builds a window of its own, which lives until the user closes it; the search it started goes on
// after it is closed.
#include <functional>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "walkers/walker_window.hpp"

namespace walkers {

class SearchWindow : public WalkerWindow {
public:
    // What the save of found files as books needs: the catalogue that it adds to, and the reading of
    // config.ini again without boxes.
    struct Saving {
        catalogue::Catalogue& catalogue;
        std::function<void()> reread;
    };

    // Builds a new window, kept by the host until the user closes it.
    static SearchWindow& open(const ui::Context& context, Needs needs, Saving saving);
    SearchWindow(const ui::Context& context, Needs needs, Saving saving);

    const std::string dez_window = path();
    // Widgets.
    std::string found_book_listbox, filter_name_listbox, entry, custom_ext_name_entry;
    std::string progress_bar, search_info, work_search_dir_info;
    std::string start_search_btn, filedialog_btn, delete_now_selected_item_btn, stop_search_process_btn,
        save_all_books_btn;
    std::string file_must_be_executable, file_name_must_be_same_as_filter_name, compare_from_end_to_start,
        calculate_number_of_files, print_file_path_info_to_stdout;
    // Tk variables.
    std::string found_list, filter_name_var, work_search_dir, entry_var, custom_ext_name_var, progress_var;
    std::string file_must_be_executable_var, file_name_must_be_same_as_filter_name_var,
        compare_from_end_to_start_var, calculate_number_of_files_var, print_file_path_info_to_stdout_var;

    // The buttons' and the close button's actions.
    void do_search();
    void get_search_path();
    void delete_now_selected_item();
    void stop_search();
    void save_all_found_book_to_config();
    void close_window();

private:
    void add_new_filter_name();
    void on_click();
    void out_of_the_box();
    std::vector<std::string> rows_of(const std::string& list_variable);
    void start_job();

    Saving saving_;
};

} // namespace walkers
