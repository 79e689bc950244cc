#pragma once
// The line commands of config.ini: what a trimmed line is, the command table, and how each command's
// value is split. The same reading serves the parser and every writer that has to recognise a line.
#include <optional>
#include <string>
#include <string_view>

namespace config {

enum class Command { add, set_background, set_background_color, set_tool_bar_color, set_main_options_color, auto_open };

// The command word as the program's writers spell it ("Add", "SetToolBarColor", ...).
std::string_view command_word(Command command);

// The command that `word` names, compared in capitals as the parser does: ASCII letters and the two
// letters whose capital is an ASCII letter (long s -> "S", dotless i -> "I") are raised; anything
// else has to match as it is. No prefix or abbreviation matching.
std::optional<Command> find_command(std::string_view word);

enum class LineKind {
    empty,     // nothing left after trimming
    comment,   // begins with "#"
    no_single_separator, // not exactly one ">"
    command,   // word ">" value
};

struct Line {
    LineKind kind = LineKind::empty;
    std::string_view word;  // text before the ">" (command lines)
    std::string_view value; // text after the ">" (command lines)
};

// Reads one line that has already been trimmed.
Line read_line(std::string_view trimmed);

// "{(.*)}~{(.*)}" anchored at the start, greedy: the split is at the last "}~{" that still has a
// "}" after it, and the book value runs to the last "}".
struct AddValue {
    std::string_view name;
    std::string_view book_value;
};
std::optional<AddValue> split_add_value(std::string_view value);

// "{(.*)}" anchored at the start, greedy: from the leading "{" to the last "}".
std::optional<std::string_view> split_braced_value(std::string_view value);

// The text without any double quotation mark or apostrophe.
std::string clear_quotation_mark(std::string_view text);
bool has_quotation_mark(std::string_view text);

// The name of the book that a trimmed line gives the parser (command word in any case, quotation
// marks removed), or no value when the line is not a well-formed book line.
std::optional<std::string> book_name_of_line(std::string_view trimmed);

} // namespace config
