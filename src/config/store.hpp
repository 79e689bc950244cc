#pragma once
// config.ini as a store of lines: the writers that create, append to, delete from and rewrite the
// file. Each reads the file whole and writes it back whole through config/file (atomic). Nothing here
// shows a box: failures are return values, log lines or errors raised to the caller.
#include <initializer_list>
#include <string>
#include <string_view>

namespace config {

class Store {
public:
    explicit Store(std::string cfg_path) : cfg_path_(std::move(cfg_path)) {}

    const std::string& path() const { return cfg_path_; }

    // Appends one line. Errors (missing or unreadable file, failed write) raise core::Error.
    void write_new_line_to_config(std::string_view new_data);
    // Rewrites the file without the lines whose trimmed text begins (or ends) with the text.
    bool delete_match_line_in_config(std::string_view startswith_string, bool delete_only_once = false,
                                     bool compare_from_end_to_start = false);
    // The deletes of delete_match_line_in_config for each text in turn (every line whose trimmed text
    // begins with it), in one rewrite of the file: all of them or, when the file cannot be read or
    // written, none. Each text's deleted lines are logged as its own delete logs them, in turn; a
    // failure is reported once for each text, as each delete would report it. True when the file was
    // rewritten.
    bool delete_match_lines_in_config(std::initializer_list<std::string_view> startswith_strings);
    // Rewrites the file without the first line whose trimmed text is the text: the whole line, never
    // one that only begins with it. False, with nothing written and the reason logged, when no line is
    // the text or the file cannot be read or written.
    bool delete_line_in_config(std::string_view line);
    // Rewrites the file as the header template followed by every line that is not a comment.
    bool config_updater();
    // Writes the header template into a new file when nothing exists at the path; errors raise.
    void create_config();
    // Deletes the file and creates it again; errors raise.
    void recreate_config();

private:
    std::string cfg_path_;
};

} // namespace config
