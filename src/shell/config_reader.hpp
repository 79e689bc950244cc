#pragma once
// The application's reading of config.ini: the file read (created first when missing), parsed, and what
// it says installed in one step each (the books into the catalogue, the look values, the schedule
// list), with the boxes about what went wrong. No Tk: boxes go through ui::Dialogs, and the window that
// takes the focus back is a callback.
#include <functional>
#include <string>

#include "catalogue/catalogue.hpp"
#include "config/auto_open_list.hpp"
#include "config/store.hpp"
#include "ui/dialogs.hpp"
#include "ui/txe.hpp"

namespace shell {

// How a reading ended.
enum class ParseEnd {
    not_creatable, // the file was missing and could not be created
    read_failed,   // the file could not be read or is not UTF-8
    completed,     // every line was applied or logged
};

class ConfigReader {
public:
    ConfigReader(config::Store& store, catalogue::Catalogue& catalogue, ui::Themes& themes,
                 config::AutoOpenList& auto_open_list, ui::Dialogs& dialogs,
                 std::function<bool(const std::string&)> box_fits = {});

    // Rebuilds the catalogue, the look values and auto_open_list from the file; boxes unless no_alert.
    ParseEnd config_parser(bool no_alert = false);
    // Parses again; with alert, the parser's boxes and a confirmation after a completed parse, then
    // `focus`.
    void refresh_config(const std::function<void()>& focus, bool alert = true);
    // Deletes the file and creates it again, with a result box; then `focus`.
    void clean_config(const std::function<void()>& focus);

    // The error log of the last parse that could read the file.
    const std::string& config_parer_logs() const { return config_parer_logs_; }

private:
    config::Store& store_;
    catalogue::Catalogue& catalogue_;
    ui::Themes& themes_;
    config::AutoOpenList& auto_open_list_;
    ui::Dialogs& dialogs_;
    // Whether a box with the text fits the screen (every box does when it is not set).
    std::function<bool(const std::string&)> box_fits_;
    std::string config_parer_logs_;
};

} // namespace shell
