#pragma once
// Command lines as Windows programs read them back (CommandLineToArgvW and the C runtime share the
// rules), and the line that runs a batch file through cmd.exe. Pure functions: the tests check them
// against CommandLineToArgvW itself.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::windows {

// One argument in the form that reads back as exactly `word`: as it is when it holds no blank, tab or
// quote (and is not empty), else in quotes with the backslashes before each quote and before the
// closing quote doubled and the quotes escaped.
std::wstring quote_argument(std::wstring_view word);

// The program's word, first on a command line: always in quotes, since the first word is read up to
// the next quote with no escapes at all. Nothing when `program` holds a quote (no file name does).
std::optional<std::wstring> quote_program(std::wstring_view program);

// A whole command line: the program's word, then each argument quoted as above. Nothing when the
// program cannot be put first.
std::optional<std::wstring> command_line(std::wstring_view program, const std::vector<std::wstring>& arguments);

// Whether a batch file's path can be handed to cmd.exe: cmd expands `%NAME%` even inside quotes and
// cannot take a quote or a control character at all, so a path holding one of those would run as
// another path.
bool batch_path_is_safe(std::wstring_view path);

// The arguments of cmd.exe that run the batch file at `path` (batch_path_is_safe) and nothing else:
// no AutoRun commands (/d), no `!` expansion (/v:off), the rest of the line taken as it is between its
// first and last quote (/s /c), and the path in quotes, where & ^ ( ) ' and blanks are plain text.
std::wstring batch_arguments(std::wstring_view path);

} // namespace platform::windows
