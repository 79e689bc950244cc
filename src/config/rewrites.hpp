#pragma once
// What each writer does to the text of config.ini, as text -> text functions. The file layer reads
// and writes; these decide the bytes. Every line end they produce is CR LF.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/commands.hpp"

namespace config {

// write_new_line_to_config: the old text, a line end and the new line (no line end after it).
std::string append_line(std::string_view text, std::string_view new_line);

// delete_match_line_in_config: every line trimmed and followed by a line end, without the lines whose
// trimmed text begins (or, with from_end, ends) with `match`; with only_once, without the first such
// line only. The trimmed texts of the deleted lines are added to `deleted`.
std::string delete_matching_lines(std::string_view text, std::string_view match, bool only_once, bool from_end,
                                  std::vector<std::string>& deleted);

// The deletes of delete_matching_lines (every line whose trimmed text begins with the text) for each of
// `matches` in turn, in one pass: a line goes with the first of them it begins with, and its trimmed
// text is added to deleted[i] of that match (`deleted` gets one list per match).
std::string delete_matching_lines_in_turn(std::string_view text, std::initializer_list<std::string_view> matches,
                                          std::vector<std::vector<std::string>>& deleted);

// The first line whose trimmed text is `line` (trimmed too), whole, replaced by `replacement` or, without
// one, left out; every other line trimmed and followed by a line end. A line that only begins or ends
// with `line` is never taken. No value when no line is `line`.
std::optional<std::string> replace_line(std::string_view text, std::string_view line,
                                        std::optional<std::string_view> replacement);

// config_updater: the header template followed by every line that is not a comment, trimmed.
std::string update_under_header(std::string_view text);

// The book line of the catalogue: "Add>{" name "}~{" value text "}".
std::string book_line(std::string_view name, std::string_view value_text);

// A look line as the settings write it: the command word, ">{\"", the value as it is, "\"}"
// (SetToolBarColor>{"#ff0000"}).
std::string look_line(Command command, std::string_view value);

// True when the name and value text survive a write and a re-read and mean the same to the system:
// valid UTF-8, no CR or LF, no NUL (a path would end there), no ">", no quotation mark or apostrophe,
// and no "}~{" in the value text.
bool storable_book_text(std::string_view name, std::string_view value_text);

// Every line trimmed and followed by a line end, without the lines the parser reads as a book named
// `name` (every book line when `name` is no value).
std::string delete_book_lines(std::string_view text, std::optional<std::string_view> name);

// The text with the first line that the parser would read as the book `name` replaced by the book
// line of `name` and `value_text`, every line trimmed and followed by a line end; no value when no
// line holds the book.
std::optional<std::string> replace_book_value(std::string_view text, std::string_view name,
                                              std::string_view value_text);

} // namespace config
