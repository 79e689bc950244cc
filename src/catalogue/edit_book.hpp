#pragma once
// The manage-books window: adds books, replaces a book's value, renames, deletes and deletes all.
// Each opening builds a window of its own, which lives until the user closes it.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "ui/context.hpp"
#include "ui/window.hpp"

namespace catalogue {

class EditBookWindow : public ui::Window {
public:
    // Builds a new window, kept by the host until the user closes it. `reread` reads config.ini into
    // the catalogue again, without boxes (the application's parser), as an added book asks.
    static EditBookWindow& open(const ui::Context& context, Catalogue& catalogue, std::function<void()> reread);
    EditBookWindow(const ui::Context& context, Catalogue& catalogue, std::function<void()> reread);

    const std::string edit_book_view = path();
    std::string listbox;
    std::string add_book_name;
    std::string add_book_executable_path;
    std::string add_btn, rename_btn, delete_btn, delete_all_btn;

    // The buttons' actions.
    void add_book();
    void rename_book_process();
    void del_book();
    void delete_all_book();

private:
    void replace_book_value_to_new_process(const std::string& target_book_name, const std::string& new_value);
    // The book the selected row names; a warning when no row is selected or its book is gone.
    std::optional<std::string> get_now_selected_book_name();
    // Adds the row of the named book at the end of the list.
    void add_book_to_listbox(const std::string& target_book_name);
    // Removes the row of the named book, wherever it stands.
    void del_book_from_listbox(const std::string& target_book_name);
    std::string text_of(const std::string& text_box);

    // The window's boxes. A box runs events while it waits, and one of them may destroy the window,
    // which ends this object (its close button, the end of the run). Each tells whether the window
    // outlived the box: false (or nothing) means this object is gone, and the flow that showed the box
    // must end at once without touching it.
    [[nodiscard]] bool show(ui::BoxKind kind, const std::string& title, const std::string& text);
    [[nodiscard]] std::optional<bool> ask_yes_no(const std::string& title, const std::string& text);
    [[nodiscard]] std::optional<std::string> input_window(const std::string& title, const std::string& input_info,
                                                          const std::string& send_info);

    const ui::Context& context_;
    Catalogue& catalogue_;
    std::function<void()> reread_;
    // The names the rows stand for, row by row; the rows themselves are the listbox's.
    std::vector<std::string> listed_names_;
};

} // namespace catalogue
