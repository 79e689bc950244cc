#pragma once
// Which files are started as programs rather than opened with their default handler.
#include <string>
#include <string_view>

namespace catalogue {

// True when `file_path` names an existing regular file that is a program: its extension (after the
// last "\" or "/", in any letter case) is ".exe", ".bat", ".cmd" or ".com", or, on this system, it is
// executable and begins with an ELF header or "#!".
bool is_executable(const std::string& file_path);

// The extension of the path's last component, dot included, as written; empty when there is none
// (a name whose part before its last dot is only dots has none).
std::string_view file_extension(std::string_view file_path);

} // namespace catalogue
