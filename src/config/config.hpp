#pragma once
// The parser of config.ini and its six writers. The application object owns one Config and forwards
// its methods to it; nothing here touches Tk: boxes go through ui::Dialogs, and the window that gets
// the focus back is a callback.
#include <functional>
#include <string>
#include <string_view>

#include "catalogue/catalogue.hpp"
#include "config/auto_open_list.hpp"
#include "shell/txe.hpp"
#include "ui/dialogs.hpp"

namespace config {

// How a parse ended.
enum class ParseEnd {
    not_creatable, // the file was missing and could not be created
    read_failed,   // the file could not be read or is not UTF-8
    completed,     // every line was applied or logged
};

class Config {
public:
    Config(std::string cfg_path, catalogue::Catalogue& catalogue, shell::Themes& themes, ui::Dialogs& dialogs,
           AutoOpenList& auto_open_list);

    // Rebuilds the catalogue, the look values and auto_open_list from the file; boxes unless no_alert.
    ParseEnd config_parser(bool no_alert = false);

    // Appends one line. Errors (missing or unreadable file, failed write) raise core::Error.
    void write_new_line_to_config(std::string_view new_data);
    // Rewrites the file without the lines whose trimmed text begins (or ends) with the text.
    bool delete_match_line_in_config(std::string_view startswith_string, bool delete_only_once = false,
                                     bool compare_from_end_to_start = false);
    // Rewrites the file as the header template followed by every line that is not a comment.
    bool config_updater();
    // Writes the header template into a new file when nothing exists at the path; errors raise.
    void create_config();
    // Deletes the file and creates it again, with a result box; then `focus`.
    void clean_config(const std::function<void()>& focus);
    // Parses again; with alert, the parser's boxes and a confirmation after a completed parse, then
    // `focus`.
    void refresh_config(const std::function<void()>& focus, bool alert = true);

    // The error log of the last parse that could read the file.
    std::string config_parer_logs;

private:
    std::string cfg_path_;
    catalogue::Catalogue& catalogue_;
    shell::Themes& themes_;
    ui::Dialogs& dialogs_;
    AutoOpenList& auto_open_list_;
};

} // namespace config
