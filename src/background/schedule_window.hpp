#pragma once
// The schedule window: the books of the catalogue beside the schedule entries, a box for each of the
// two time formats and the buttons that add, change, delete and clear entries. Every change is written
// to config.ini at once and read back; closing the window restarts the scheduler. Each opening builds
// a window of its own, which lives until the user closes it.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "background/convert.hpp"
#include "background/store.hpp"
#include "ui/context.hpp"
#include "ui/window.hpp"

namespace ui {
class Photo;
}

namespace background {

class ScheduleWindow : public ui::Window {
public:
    // Builds a new window (kept by the host until the user closes it), then warns about entries whose
    // book is gone. Returns at once: the window, or nothing when it was closed during the warning.
    static ScheduleWindow* open(const ui::Context& context, ScheduleStore store);
    ScheduleWindow(const ui::Context& context, ScheduleStore store);

    // The window's parts.
    const std::string window = path();
    const std::string listbox_frame = child("listbox_frame");
    const std::string listbox_info_frame = listbox_frame + ".listbox_info_frame";
    const std::string list_name = listbox_info_frame + ".list_name";
    const std::string exists_schedule_info = listbox_info_frame + ".exists_schedule_info";
    const std::string book_listbox_frame = listbox_frame + ".book_listbox_frame";
    const std::string BookListbox = book_listbox_frame + ".book_listbox";
    const std::string scrollbar_for_book_listbox = book_listbox_frame + ".scrollbar_for_book_listbox";
    const std::string schedule_listbox_frame = listbox_frame + ".schedule_listbox_frame";
    const std::string ExistsScheduleDataListBox = schedule_listbox_frame + ".exists_schedule_data_list_box";
    const std::string scrollbar_for_schedule_listbox = schedule_listbox_frame + ".scrollbar_for_schedule_listbox";
    const std::string operate_frame = child("operate_frame");
    const std::string now_selected_book_message = operate_frame + ".now_selected_book_message";
    const std::string description_label = operate_frame + ".description_label";
    const std::string week_format_input_box = operate_frame + ".week_format_input_box";
    const std::string normal_date_format_input_box = operate_frame + ".normal_date_format_input_box";
    const std::string btn_frame = operate_frame + ".btn_frame";
    const std::string add_auto_btn = btn_frame + ".add_auto_btn";
    const std::string delete_schedule_btn = btn_frame + ".delete_schedule_btn";
    const std::string change_date_btn = btn_frame + ".change_date_btn";
    const std::string change_target_book_btn = btn_frame + ".change_target_book_btn";
    const std::string delete_all_btn = operate_frame + ".delete_all_btn";
    // The Tcl variables behind the lists and the boxes.
    std::string exists_books_for_listbox, exists_schedule_data_for_list;
    std::string week_format_var, normal_date_format_var;

    bool no_book_available = false;

    // The rows of the schedule list and the missing books (name, time display) in first-seen order.
    struct Listing {
        std::vector<std::string> rows;
        std::vector<std::pair<std::string, std::string>> book_not_found;
    };
    Listing update_schedule_list();
    std::optional<std::string> get_selected_book_name();
    std::optional<std::string> get_selected_schedule_data();
    void show_selected();
    void on_click_e1();
    void out_of_the_box_e1();
    void on_click_e2();
    void out_of_the_box_e2();

    void add_book_to_schedule();
    void delete_selected_schedule();
    void change_selected_schedule_date();
    void change_selected_schedule_target_book_name();
    void clear_all_schedule_data();
    void exit_window();

private:
    // The warning about entries whose book is gone (at opening). False when the window is gone.
    [[nodiscard]] bool warn_missing_books(const Listing& listing);
    // get_time_string_data on this window's selection and boxes, its steps carried out. Nothing in
    // the line when it failed or the window is gone (then `gone` is set).
    LineResult get_time_string_data(bool& gone);
    // Carries out the steps in order; false as soon as the window is gone.
    [[nodiscard]] bool run(const std::vector<Step>& steps);
    // A box; false when the window did not outlive it.
    [[nodiscard]] bool show(ui::BoxKind kind, const std::string& title, const std::string& text);
    std::string text_of(const std::string& variable);
    void set_text(const std::string& variable, const std::string& text);
    // The row selected in `listbox` as an index into `items`; logs the no-selection line.
    std::optional<std::string> selected_item(const std::string& listbox, const std::vector<std::string>& items);
    void focus_back() { focus_force(); }

    const ui::Context& context_;
    ScheduleStore store_;
    std::shared_ptr<ui::Photo> icon_;
    // What each row stands for, row by row: a row resolves to its own item, however the catalogue and
    // the schedule list change meanwhile.
    std::vector<std::string> listed_books_;
    std::vector<std::string> listed_entries_;
};

} // namespace background
