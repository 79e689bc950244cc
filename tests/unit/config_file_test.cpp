/*
 * Checks the clean-up of temporary files that interrupted writes leave beside config.ini. The
 * first test fills a folder with two names that must go and many near misses that must stay, then
 * compares the listing, the returned count and the log with what was set up. The second makes one
 * removal fail and then names a folder that does not exist, to pin that trouble is logged while
 * the call still returns a count. The process id inside a temporary's name decides its fate, so
 * the tests work with the id of a process that has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "config/file.hpp"
#include "support/capture_log.hpp"
#include "support/system_errors.hpp"
#include "support/temp_dir.hpp"
#include "support/this_system.hpp"

namespace fs = std::filesystem;
using testing_support::on_windows;

namespace {

// A directory iterator gives entries in no fixed order, so the names are sorted here and expected
// lists must be sorted before they are compared with the result.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(testing_support::utf8(entry.path().filename()));
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ConfigFile, TemporariesOfEndedWritersAreRemovedAndNothingElse) {
    // config.ini itself, and (where links are followed: Windows follows none) config.ini as a link to a
    // file of another name in another folder, where writes put their temporaries.
    std::vector<bool> forms = {false};
    if (!on_windows) forms.push_back(true);
    for (bool linked : forms) {
        SCOPED_TRACE(linked ? "linked" : "config.ini itself");
        testing_support::TempDir dir;
        const fs::path folder = linked ? dir / "real" : dir.path();
        const std::string file = linked ? "my.ini" : "config.ini";
        const std::string temporary = "." + file + ".tmp-";
        if (linked) {
            fs::create_directory(folder);
            fs::create_symlink("real/my.ini", dir / "config.ini");
        }
        testing_support::write_bytes(folder / file, "Add>{A}~{a}");
        const std::string ended = std::to_string(testing_support::ended_process_id());
        const std::string living = std::to_string(testing_support::this_process_id());

        // With an ended id of 4321 and no link these are .config.ini.tmp-4321-0 and
        // .config.ini.tmp-4321-17. In the linked form they start with .my.ini, the name of the
        // link's target.
        const std::vector<std::string> stale = {temporary + ended + "-0", temporary + ended + "-17"};
        std::vector<std::string> kept = {
            temporary + living + "-3",        // its writer still runs
            temporary + ended,                // look-alikes of every kind
            temporary + ended + "-",
            temporary + ended + "-1x",
            temporary + ended + "-1.bak",
            temporary + "0" + ended + "-1",
            temporary + "-" + ended + "-1",
            temporary + ended + "-01",
            temporary + ended + "-99999999999",
            file + ".tmp-" + ended + "-1",
            ".other.ini.tmp-" + ended + "-1",
            file,
        };
        if (linked) kept.push_back(".config.ini.tmp-" + ended + "-1"); // the link's name, not the file's
        // Linux's init always runs; no process of Windows has a fixed id.
        if (!on_windows) kept.push_back(temporary + "1-0");
        for (const auto& name : stale) testing_support::write_bytes(folder / name, "half a write");
        // The file itself is listed in kept because it must survive, but it already has its
        // content and must not be overwritten here.
        for (const auto& name : kept)
            if (name != file) testing_support::write_bytes(folder / name, "x");
        // Not plain files: no write of ours made them. (Wine makes no symbolic links.)
        std::vector<std::string> left = kept;
        fs::create_directory(folder / (temporary + ended + "-5"));
        left.push_back(temporary + ended + "-5");
        if (!on_windows) {
            fs::create_symlink(file, folder / (temporary + ended + "-6"));
            left.push_back(temporary + ended + "-6");
        }
        // Beside the link, not beside the file it leads to.
        if (linked) testing_support::write_bytes(dir / (temporary + ended + "-7"), "x");
        // Taken after the -7 file is written, so the comparison at the end shows that this file
        // survived too.
        const auto beside_link = names_in(dir.path());

        testing_support::CaptureLog log;
        // The path given is the one of config.ini even in the linked form, so the call has to find
        // the target's folder and name by itself. Only the two stale names count towards the
        // result.
        EXPECT_EQ(config::file::remove_stale_temporaries(testing_support::utf8(dir / "config.ini")), 2u);
        std::sort(left.begin(), left.end());
        EXPECT_EQ(names_in(folder), left);
        if (linked) {
            EXPECT_EQ(names_in(dir.path()), beside_link);
        }
        std::vector<std::string> lines = log.lines();
        // Removal follows the order of the folder listing, which is not fixed. After sorting, -0
        // comes before -17, as in stale.
        std::sort(lines.begin(), lines.end());
        const std::string shown_folder = testing_support::utf8(folder);
        EXPECT_EQ(lines, (std::vector<std::string>{
                             "[info]已刪除中斷寫入留下的暫存檔: " + testing_support::joined(shown_folder, stale[0]),
                             "[info]已刪除中斷寫入留下的暫存檔: " + testing_support::joined(shown_folder, stale[1]),
                         }));
    }
}

TEST(ConfigFile, StaleTemporariesThatCannotBeRemovedAreReportedAndTheRestGoOn) {
    testing_support::TempDir dir;
    const std::string ended = std::to_string(testing_support::ended_process_id());
    for (const char* n : {"-1", "-2"}) testing_support::write_bytes(dir / (".config.ini.tmp-" + ended + n), "x");
    // Only one removal is made to fail. Which of the two files it hits depends on the listing
    // order, so the checks below count files and messages and name neither file.
    config::file::fail_next(config::file::Op::remove, "[Errno 13] Permission denied");
    testing_support::CaptureLog log;
    EXPECT_EQ(config::file::remove_stale_temporaries((dir / "config.ini").string()), 1u);
    // Clears the injected fault so that nothing of it can reach the second half of the test.
    config::file::clear_faults();
    EXPECT_EQ(names_in(dir.path()).size(), 1u);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The other of the two lines belongs to the file that was removed; the order of the lines is
    // left open.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[err]刪除中斷寫入留下的暫存檔失敗。 [Errno 13] Permission denied"), 1);

    // A folder that cannot be listed is reported, never raised.
    testing_support::CaptureLog missing;
    EXPECT_EQ(config::file::remove_stale_temporaries((dir / "no_folder" / "config.ini").string()), 0u);
    ASSERT_EQ(missing.lines().size(), 1u);
    EXPECT_TRUE(testing_support::is_system_error_between(missing.lines()[0], "[err]檢查設定檔暫存檔失敗。 ",
                                                         testing_support::SystemError::missing_folder,
                                                         ": '" + testing_support::utf8(dir / "no_folder") + "'"))
        << missing.lines()[0];
}
