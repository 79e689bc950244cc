#pragma once
// What the schedule window works with, made by the application: the schedule list, the books, the
// writers of config.ini and its re-read, and the restart of the scheduler. The window sees this, never
// the application object.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace background {

struct ScheduleStore {
    // auto_open_list as the last reading of config.ini left it.
    std::function<std::shared_ptr<const std::vector<std::string>>()> snapshot;
    // The catalogue's book names in catalogue order, and whether a name is one of them.
    std::function<std::vector<std::string>()> book_names;
    std::function<bool(std::string_view)> has_book;
    // The rewriters: true when config.ini was rewritten and read again (with the parser's boxes).
    std::function<bool(std::string_view schedule_data, std::string_view new_schedule_data)>
        update_schedule_date_to_config;
    std::function<bool(std::string_view old_schedule_data, std::string_view new_book_name)>
        update_schedule_date_target_book_to_config;
    // Appends a line; raises when config.ini cannot be read or written.
    std::function<void(std::string_view)> write_new_line_to_config;
    // Deletes the first line that is the entry, whole (never one that only begins with it); false
    // when no line is it or on failure.
    std::function<bool(std::string_view entry)> delete_line_in_config;
    // Deletes the lines that begin with the text (only the first with only_once); false on failure.
    std::function<bool(std::string_view, bool only_once)> delete_match_line_in_config;
    // Reads config.ini again.
    std::function<void(bool no_alert)> config_parser;
    // Restarts the scheduler on the current list.
    std::function<void()> reset_schedule_thread;
};

} // namespace background
