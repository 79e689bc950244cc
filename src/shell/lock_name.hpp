#pragma once
#include <string>
#include <string_view>

namespace shell {

// Name of the single-instance lock file for the executable at `exe_path`: the path without its
// extension, "/" and "\" turned into "-", ":" removed, then "-.lock" (D:\Apps\launcher.exe gives
// "D-Apps-launcher-.lock").
std::string lock_file_name(std::string_view exe_path);

} // namespace shell
