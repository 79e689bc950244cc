#pragma once
// The DEZ quick-search window: the folder to search, the filter names and switches, a search job
// started and stopped from it, its found files, and the save of those files as books. Each opening
// builds a window of its own, which lives until the user closes it; the search it started goes on
// after it is closed.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "core/stop_list.hpp"
#include "ui/context.hpp"
#include "ui/window.hpp"
#include "walkers/holder.hpp"

namespace ui {
class Photo;
}

namespace walkers {

class Marquee;

class SearchWindow : public ui::Window {
public:
    // What the window needs of the program besides its context.
    struct Needs {
        // The last search job of every quick-search window.
        JobHolder& jobs;
        // The catalogue that the save adds to, and the reading of config.ini again without boxes.
        catalogue::Catalogue& catalogue;
        std::function<void()> reread;
        // Whether the debug console is open, asked at each start.
        std::function<bool()> debug_mode;
        // Where the window's marquee threads register for the end of the run.
        core::StopList& stop_list;
        // Expires with the application: a job's result box is dropped after that.
        std::weak_ptr<const bool> application;
    };

    // Builds a new window, kept by the host until the user closes it.
    static SearchWindow& open(const ui::Context& context, Needs needs);
    SearchWindow(const ui::Context& context, Needs needs);
    ~SearchWindow() override;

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

    // The status marquee (tests count its starts).
    const Marquee& marquee() const { return *marquee_; }

private:
    void add_new_filter_name();
    void on_click();
    void out_of_the_box();
    std::vector<std::string> rows_of(const std::string& list_variable);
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
