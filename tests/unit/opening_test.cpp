#include <gtest/gtest.h>

#include <filesystem>

#include "catalogue/opening.hpp"
#include "support/temp_dir.hpp"
#include "support/this_system.hpp"

namespace fs = std::filesystem;
using testing_support::write_bytes;

TEST(Opening, ExtensionOfTheLastComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:\\Apps\\tool.EXE", ".EXE"}, {"/opt/a.b/run", ""},      {"/opt/x/.exe", ""},     {"x/..exe", ""},
        {"a\\b.c/d.bat", ".bat"},       {"archive.tar.gz", ".gz"}, {"dir.d\\file", ""},     {"", ""},
    };
    for (auto [path, ext] : cases) EXPECT_EQ(catalogue::file_extension(path), ext) << path;
}

TEST(Opening, ProgramsAreRegularFilesWithAProgramExtensionOrAnExecutableHeader) {
    testing_support::TempDir dir;
    auto make = [&](const std::string& name, const std::string& bytes, bool exec) {
        write_bytes(dir / name, bytes);
        fs::permissions(dir / name, exec ? fs::perms(0755) : fs::perms(0644));
        return (dir / name).string();
    };
    fs::create_directory(dir / "folder.exe");
    // Windows starts a program by its extension alone: a file with a program's header and its execute
    // bit (which Windows has not) is no program there.
    constexpr bool by_header = !testing_support::on_windows;
    const std::pair<std::string, bool> cases[] = {
        {make("tool.exe", "MZ", false), true},
        {make("Tool.EXE", "MZ", false), true},
        {make("run.Bat", "@echo", false), true},
        {make("run.cmd", "", false), true},
        {make("old.COM", "", false), true},
        {make("notes.txt", "text", true), false},       // executable, but neither ELF nor a script
        {make("script", "#!/bin/sh\n", true), by_header}, // a script with its execute bit
        {make("script-off", "#!/bin/sh\n", false), false},
        {make("binary", "\x7f" "ELF....", true), by_header},
        {make(".exe", "MZ", false), false},              // a dot file has no extension
        {(dir / "folder.exe").string(), false},          // folders never count
        {(dir / "missing.exe").string(), false},
        {"", false},
    };
    for (const auto& [path, program] : cases) EXPECT_EQ(catalogue::is_executable(path), program) << path;
}
