#pragma once
// Program-wide values, set once while the program starts and read everywhere.
#include <string>
#include <string_view>

namespace shell {

inline constexpr std::string_view version = "v3.2.0-pre-1";

struct ProgramPaths {
    std::string root_dir; // the folder that holds the executable (also the working directory)
    std::string cfg_path; // root_dir joined with "config.ini"
};

const ProgramPaths& program();
// Sets root_dir and cfg_path from the program's folder (start-up, and tests).
void set_program_root(const std::string& root_dir);

} // namespace shell
