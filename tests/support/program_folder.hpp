#pragma once
// A temporary program folder holding the real assets (and optionally a config.ini), set as the
// program's root for the test. Its name holds Chinese characters and a blank.
#include <filesystem>

#include "shell/program.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

class ProgramFolder {
public:
    ProgramFolder() : previous_(std::filesystem::current_path()), path_(dir_ / name) {
        std::filesystem::create_directory(path_);
        std::filesystem::copy(std::filesystem::path(VELLUMRY_SOURCE_DIR) / "assets", path_ / "assets",
                              std::filesystem::copy_options::recursive);
        shell::set_program_root(root());
        // The program's folder is its working directory.
        std::filesystem::current_path(path_);
    }
    ~ProgramFolder() {
        std::error_code ec;
        std::filesystem::current_path(previous_, ec);
    }
    // The folder's own name: Chinese and a blank, as the users' folders have them.
    static constexpr const char* name = "書庫 工具";

    const std::filesystem::path& path() const { return path_; }
    std::string root() const { return utf8(path_); }
    std::filesystem::path operator/(const std::string& part) const { return path_ / from_utf8(part); }

private:
    std::filesystem::path previous_;
    TempDir dir_;
    std::filesystem::path path_;
};

} // namespace testing_support
