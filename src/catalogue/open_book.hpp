#pragma once
// The open-book object: the catalogue, and the hidden window that lists the books and opens the one
// the user selects. Built once at start-up; the feature button "OpenBook" shows it, its close button
// only hides it.
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "shell/txe.hpp"

namespace ui {
class Photo;
}
namespace shell {
class Vellumry;
}

namespace catalogue {

class OpenBook : public Catalogue {
public:
    explicit OpenBook(shell::Vellumry& vellumry);
    ~OpenBook();
    OpenBook(const OpenBook&) = delete;
    OpenBook& operator=(const OpenBook&) = delete;

    const std::string window = ".openbook";
    shell::Textures textures;
    shell::Vellumry& vellumry;
    shell::Themes themes;
    const std::string listbox_frame = ".openbook.listbox_frame";
    const std::string listbox = ".openbook.listbox_frame.listbox";
    const std::string scrollbar_frame = ".openbook.listbox_frame.scrollbar_frame";
    const std::string scrollbar = ".openbook.listbox_frame.scrollbar_frame.scrollbar";
    const std::string btn_and_info_frame = ".openbook.btn_and_info_frame";
    const std::string now_selected_message = ".openbook.btn_and_info_frame.now_selected_message";
    const std::string length_of_books_info = ".openbook.btn_and_info_frame.length_of_books_info";
    const std::string btn = ".openbook.btn_and_info_frame.btn";

    // Shows the window with a list freshly read from config.ini; returns at once.
    void open_book_main_window();
    // The close button: hides the window.
    void safe_close();

    // Opens the book named by selected_book_name, after a short notice.
    void start_open_book();
    // Starts a program, or opens any other file with its default handler.
    void execute_book(const std::string& exec_path);
    // Hands a web address to the default browser; a browser that cannot be started is logged, with no box.
    void open_website(const std::string& url);

private:
    void show_selected();
    void do_open_book();
    // The name listed at the selected row, if exactly one row is selected.
    std::optional<std::string> selected_row_name();
    void focus_force();

    std::shared_ptr<ui::Photo> icon_;
    // The names the list shows, row by row: a row stands for the book its text names.
    std::vector<std::string> listed_names_;
    std::vector<std::string> commands_;
    std::string show_timer_; // the pending showing of the window, if any
};

} // namespace catalogue
