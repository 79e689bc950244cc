#pragma once
// Text is UTF-8 everywhere in the program; Win32 takes UTF-16. These are the one pair of conversions
// at that boundary, and the `\\?\` form of a path for the calls that must take paths longer than
// MAX_PATH. Only platform/windows/ includes this header.
#include <string>
#include <string_view>

namespace platform::windows {

// UTF-8 to UTF-16 (a byte that is not UTF-8 becomes U+FFFD).
std::wstring to_wide(std::string_view utf8);
// UTF-16 to UTF-8 (a lone surrogate becomes U+FFFD).
std::string from_wide(std::wstring_view utf16);

// The path in the form that lifts the MAX_PATH limit: absolute, backslashes, `\\?\C:\...` or
// `\\?\UNC\server\share\...`. Only for the system: a `\\?\` form never reaches a shown or stored path.
std::wstring long_path(const std::string& utf8_path);

// "[WinError n] <the system's text>" of a Win32 error code.
std::string error_text(unsigned long code);

} // namespace platform::windows
