#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "config/file.hpp"
#include "support/capture_log.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// The id of a process that has ended and been reaped.
pid_t ended_process() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ConfigFile, TemporariesOfEndedWritersAreRemovedAndNothingElse) {
    testing_support::TempDir dir;
    // config.ini links to a file of another name in another folder: writes put their temporaries there.
    fs::create_directory(dir / "real");
    testing_support::write_bytes(dir / "real" / "my.ini", "Add>{A}~{a}");
    fs::create_symlink("real/my.ini", dir / "config.ini");
    const std::string ended = std::to_string(ended_process());
    const std::string living = std::to_string(::getpid());

    const std::vector<std::string> stale = {".my.ini.tmp-" + ended + "-0", ".my.ini.tmp-" + ended + "-17"};
    const std::vector<std::string> kept = {
        ".my.ini.tmp-" + living + "-3",        // its writer still runs
        ".my.ini.tmp-1-0",                     // init, which always runs
        ".my.ini.tmp-" + ended,                // look-alikes of every kind
        ".my.ini.tmp-" + ended + "-",
        ".my.ini.tmp-" + ended + "-1x",
        ".my.ini.tmp-" + ended + "-1.bak",
        ".my.ini.tmp-0" + ended + "-1",
        ".my.ini.tmp--" + ended + "-1",
        ".my.ini.tmp-" + ended + "-01",
        ".my.ini.tmp-" + ended + "-99999999999",
        "my.ini.tmp-" + ended + "-1",
        ".other.ini.tmp-" + ended + "-1",
        ".config.ini.tmp-" + ended + "-1",     // the link's name, not the file's
        "my.ini",
    };
    for (const auto& name : stale) testing_support::write_bytes(dir / "real" / name, "half a write");
    for (const auto& name : kept) testing_support::write_bytes(dir / "real" / name, "x");
    // Not plain files: no write of ours made them.
    fs::create_directory(dir / "real" / (".my.ini.tmp-" + ended + "-5"));
    fs::create_symlink("my.ini", dir / "real" / (".my.ini.tmp-" + ended + "-6"));
    // Beside the link, not beside the file it leads to.
    testing_support::write_bytes(dir / (".my.ini.tmp-" + ended + "-7"), "x");
    const auto beside_link = names_in(dir.path());

    testing_support::CaptureLog log;
    EXPECT_EQ(config::file::remove_stale_temporaries((dir / "config.ini").string()), 2u);
    std::vector<std::string> expected_left = kept;
    expected_left.push_back(".my.ini.tmp-" + ended + "-5");
    expected_left.push_back(".my.ini.tmp-" + ended + "-6");
    std::sort(expected_left.begin(), expected_left.end());
    EXPECT_EQ(names_in(dir / "real"), expected_left);
    EXPECT_EQ(names_in(dir.path()), beside_link);
    std::vector<std::string> lines = log.lines();
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "[info]已刪除中斷寫入留下的暫存檔: " + (dir / "real" / stale[0]).string(),
                         "[info]已刪除中斷寫入留下的暫存檔: " + (dir / "real" / stale[1]).string(),
                     }));
}

TEST(ConfigFile, StaleTemporariesThatCannotBeRemovedAreReportedAndTheRestGoOn) {
    testing_support::TempDir dir;
    const std::string ended = std::to_string(ended_process());
    for (const char* n : {"-1", "-2"}) testing_support::write_bytes(dir / (".config.ini.tmp-" + ended + n), "x");
    config::file::fail_next(config::file::Op::remove, "[Errno 13] Permission denied");
    testing_support::CaptureLog log;
    EXPECT_EQ(config::file::remove_stale_temporaries((dir / "config.ini").string()), 1u);
    config::file::clear_faults();
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[err]刪除中斷寫入留下的暫存檔失敗。 [Errno 13] Permission denied"), 1);

    // A folder that cannot be listed is reported, never raised.
    testing_support::CaptureLog missing;
    EXPECT_EQ(config::file::remove_stale_temporaries((dir / "no_folder" / "config.ini").string()), 0u);
    EXPECT_EQ(missing.lines(), std::vector<std::string>{"[err]檢查設定檔暫存檔失敗。 [Errno 2] No such file or directory: '" +
                                                         (dir / "no_folder").string() + "'"});
}
