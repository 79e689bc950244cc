#pragma once
// A temporary program folder holding the real assets (and optionally a config.ini), set as the
// program's root for the test.
#include <filesystem>

#include "shell/program.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class ProgramFolder {
public:
    ProgramFolder() : previous_(std::filesystem::current_path()) {
        std::filesystem::copy(std::filesystem::path(VELLUMRY_SOURCE_DIR) / "assets", dir_ / "assets",
                              std::filesystem::copy_options::recursive);
        shell::set_program_root(dir_.str());
        // The program's folder is its working directory.
        std::filesystem::current_path(dir_.path());
    }
    ~ProgramFolder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    const TempDir& dir() const { return dir_; }
    std::string root() const { return dir_.str(); }
    std::filesystem::path operator/(const std::string& part) const { return dir_ / part; }

private:
    std::filesystem::path previous_;
    TempDir dir_;
};

} // namespace testing_support
