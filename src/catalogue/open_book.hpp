#pragma once
// The open-book window: lists the books of the catalogue and opens the one the user selects. Built
// hidden once at start-up; the feature button "OpenBook" shows it with a list freshly read from
// config.ini, and its close button only hides it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "ui/context.hpp"
#include "ui/window.hpp"

namespace ui {
class Photo;
}

namespace catalogue {

class OpenBook : public ui::Window {
public:
    // `reread` reads config.ini into the catalogue again, without boxes (the application's parser).
    OpenBook(const ui::Context& context, Catalogue& catalogue, std::function<void()> reread);
    ~OpenBook() override;

    Catalogue& catalogue() const { return catalogue_; }

    // The window's parts.
    const std::string window = path();
    const std::string listbox_frame = child("listbox_frame");
    const std::string listbox = listbox_frame + ".listbox";
    const std::string scrollbar_frame = listbox_frame + ".scrollbar_frame";
    const std::string scrollbar = scrollbar_frame + ".scrollbar";
    const std::string btn_and_info_frame = child("btn_and_info_frame");
    const std::string now_selected_message = btn_and_info_frame + ".now_selected_message";
    const std::string length_of_books_info = btn_and_info_frame + ".length_of_books_info";
    const std::string btn = btn_and_info_frame + ".btn";

    bool no_book_available = false;
    // The book the next opening opens (a schedule sets it too).
    std::optional<std::string> selected_book_name;

    // Shows the window with a list freshly read from config.ini; returns at once.
    void open_book_main_window();
    // The close button: hides the window.
    void safe_close();

    // Opens the book named by selected_book_name, after a short notice.
    void start_open_book();
    // Starts a program, or opens any other file with its default handler.
    void execute_book(const std::string& exec_path);
    // Hands a web address to the default browser.
    void open_website(const std::string& url);

private:
    void show_selected();
    void do_open_book();
    // The name listed at the selected row, if exactly one row is selected.
    std::optional<std::string> selected_row_name();

    const ui::Context& context_;
    Catalogue& catalogue_;
    std::function<void()> reread_;
    std::shared_ptr<ui::Photo> icon_;
    // The names the list shows, row by row: a row stands for the book its text names.
    std::vector<std::string> listed_names_;
};

} // namespace catalogue
