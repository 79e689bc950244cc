#pragma once
// What the two schedule rewriters do to the text of config.ini: the first line whose trimmed text is
// the selected entry, whole (a line that only begins with it is never taken), gets a new line in its
// place; every line comes back trimmed and followed by CR LF, like the other writers' lines.
#include <optional>
#include <string>
#include <string_view>

#include "background/entry.hpp"

namespace background {

// The selected entry line read (trimmed, matched); nothing when it does not read.
std::optional<EntryParts> selected_entry(std::string_view schedule_data);

// The new time: the first line that is `selected` becomes `new_line`. Nothing when `selected` does
// not read or no line is it.
std::optional<std::string> replace_schedule_time(std::string_view text, std::string_view selected,
                                                 std::string_view new_line);
// The new book: the first line that is `selected` becomes "AutoOpen>[" book "]~[FORMAT-" its letter
// "=" its time text "]" (what followed its last "]" is dropped). Nothing when `selected` does not
// read or no line is it.
std::optional<std::string> replace_schedule_book(std::string_view text, std::string_view selected,
                                                 std::string_view new_book);

// The rewriters' file step on config.ini at `cfg_path` (read and written whole through the atomic
// file layer). False, with nothing written and the reason logged, when the selected entry does not
// read, no line is it, or the file cannot be read or written.
bool update_schedule_date_in_file(const std::string& cfg_path, std::string_view schedule_data,
                                  std::string_view new_schedule_data);
bool update_schedule_book_in_file(const std::string& cfg_path, std::string_view old_schedule_data,
                                  std::string_view new_book_name);

} // namespace background
