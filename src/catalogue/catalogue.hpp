#pragma once
// The catalogue half of the open-book object: books_dict, the selected book and every operation on
// books, in memory and as the Add> lines of config.ini. It shows no box: each operation returns whether
// it succeeded and writes the reason of a refusal or failure as a log line; the windows that call it
// decide what the user sees. UI thread only.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/books_dict.hpp"
#include "config/parse.hpp"

namespace catalogue {

class Catalogue {
public:
    // `cfg_path`: config.ini; `create_config`: the application's create_config, called before a book
    // line is appended to a missing file (its errors are not caught here).
    Catalogue(std::string cfg_path, std::function<void()> create_config);

    BooksDict books_dict;
    bool no_book_available = false;
    std::optional<std::string> selected_book_name;

    size_t get_length_of_books() const { return books_dict.size(); }
    void restore_books_dict() { books_dict.clear(); }
    bool check_if_book_exist(std::string_view book_name) const { return books_dict.contains(book_name); }
    // An empty or missing name or path is refused with a "[warn]" line.
    static bool check_book_info_validity(std::optional<std::string_view> book_name,
                                         std::optional<std::string_view> book_path);

    // Names and values may be views of books_dict's own text (a name met while going through the
    // catalogue): deleting a book or replacing a value frees that text. So every call below that
    // changes the catalogue or its lines copies its arguments on entry, before it changes anything.
    // The one exception is add_book_to_book_dict, which the parse calls for every line with views of
    // the file's text: adding a book frees no stored text, so its arguments stay valid throughout.

    // Memory only.
    bool add_book_to_book_dict(std::string_view book_name, std::string_view book_value);
    bool del_book_from_book_dict(std::string_view book_name);
    bool overwrite_book_value(std::string_view book_name, std::string_view new_book_value);

    // config.ini only.
    bool add_book_to_config(std::string_view book_name, std::string_view book_path);
    bool del_book_from_config(std::string_view book_name);
    // Persists a replaced value: the first line the parser reads as the book gets the new value text.
    // Refuses what add_book_to_config refuses; false with the file untouched when no line holds it.
    bool replace_book_value_in_config(std::string_view book_name, std::string_view new_book_value);

    // Memory, then config.ini.
    bool add_book_full_process(std::string_view book_name, std::string_view book_path);
    bool del_book_full_process(std::string_view book_name);
    bool rename_book(std::string_view target_book_name, std::string_view new_name);
    // config.ini, then memory.
    bool delete_all_book();

    // The quick-search save: the same memory adds, log lines, results and final file as one
    // add_book_full_process per book in order, with one read and one write of config.ini.
    // Returns the books that were refused, as (name, path), in order. The list is the call's own.
    using Book = std::pair<std::string, std::string>;
    std::vector<Book> add_books_full_process(std::vector<Book> books);

    // Why the last add_book_to_config failed, as its log line says it without the level: a refused
    // name or path, or the read or write of config.ini that failed. After add_books_full_process, why
    // config.ini could not be read or written (empty when only single books were refused).
    const std::string& failure_reason() const { return failure_; }

    // Replaces every book by the books of a parse of config.ini, in one step: each is added in order as
    // add_book_to_book_dict adds it, with its log line (a name given again is refused and logged).
    // When the parsed books begin with every book the catalogue holds, in its order and with the same
    // values (a re-read of a file that only grew, or did not change), those stay where they are and
    // only the rest are added; the log lines are the same either way.
    void install(const config::ParsedBooks& books);

private:
    // A log line of the catalogue; the batch add holds the lines of each book in `held_log_` until it
    // knows how the book's write went.
    void log(std::string_view line);
    bool valid(std::optional<std::string_view> book_name, std::optional<std::string_view> book_path);
    // The refusals of add_book_to_config before it touches the file.
    // The file's text, or nothing after logging why it cannot be read.
    std::optional<std::string> read_for_update();
    // Writes the file whole; false after logging why it failed.
    bool write_update(std::string_view text);
    // `work` names the refused work in the log line ("加入至設定檔", ...).
    bool config_line_acceptable(std::string_view book_name, std::string_view book_path, std::string_view work);
    // The log line of a book added to books_dict.
    void log_added_to_dict(std::string_view book_name);

    std::string cfg_path_;
    std::function<void()> create_config_;
    std::string* held_log_ = nullptr;
    std::string failure_;
    std::string log_line_;
};

} // namespace catalogue
