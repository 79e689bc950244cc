// The file layer under config.ini and the pictures, through its own interface: the same tests hold for
// the Linux side and the Windows side.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/files.hpp"

namespace {

namespace fs = std::filesystem;
using platform::files::RegularFile;

// A folder of its own for each test (made with std::filesystem alone, so the test builds on both sides).
class Folder {
public:
    Folder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("vellumry-files-" + std::to_string(random()) + std::to_string(random()));
        fs::create_directory(path_);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    // Joined as text: a std::filesystem::path made of a std::string takes it in the system's code page
    // on Windows, not as UTF-8.
    std::string operator/(const std::string& name) const {
        return path_.string() + static_cast<char>(fs::path::preferred_separator) + name;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(path_)) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

private:
    fs::path path_;
};

std::string read_whole(const std::string& path) {
    RegularFile file(path, path);
    return file.read_all(1 << 20).value();
}

// No process has this id: above Linux's largest (2^22) and, on Windows, an id no process gets.
constexpr const char* ended_writer = "2147483644";

TEST(PlatformFiles, ReplaceWritesTheWholeContentAndLeavesOnlyTheFile) {
    Folder folder;
    const std::string path = folder / "config.ini";
    for (std::string content : {std::string("first\n"), std::string(200000, 'x'), std::string()}) {
        platform::files::replace(path, path, content, {});
        EXPECT_EQ(read_whole(path), content);
        EXPECT_EQ(folder.names(), std::vector<std::string>{"config.ini"});
    }
}

TEST(PlatformFiles, AReplaceThatFailsBeforeTheMoveLeavesTheOldFileAndNoTemporary) {
    Folder folder;
    const std::string path = folder / "config.ini";
    platform::files::replace(path, path, "old", {});
    EXPECT_THROW(platform::files::replace(path, path, "new", [] { throw core::Error("disk gone", "OSError"); }),
                 core::Error);
    EXPECT_EQ(read_whole(path), "old");
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.ini"});
}

TEST(PlatformFiles, NothingButARegularFileIsReplacedReadOrRemoved) {
    Folder folder;
    const std::string path = folder / "config.ini";
    fs::create_directory(path);
    const std::string refusal = "[Errno 21] Is a directory: '" + path + "'";
    try {
        platform::files::replace(path, path, "text", {});
        ADD_FAILURE() << "a folder was replaced";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.what(), refusal);
    }
    try {
        RegularFile file(path, path);
        ADD_FAILURE() << "a folder was opened";
    } catch (const core::Error& e) {
        EXPECT_EQ(e.what(), refusal);
    }
    EXPECT_THROW(platform::files::remove(path, path), core::Error);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(folder.names(), std::vector<std::string>{"config.ini"});
}

TEST(PlatformFiles, AFileIsReadWithinItsBoundAndByOffset) {
    Folder folder;
    // A name in Chinese with a blank: UTF-8 inside, whatever the system takes.
    const std::string path = folder / "設定 檔.ini";
    platform::files::replace(path, path, "0123456789", {});
    {
        RegularFile file(path, path);
        EXPECT_EQ(file.size(), 10u);
        EXPECT_EQ(file.read_at(3, 4), "3456");
        EXPECT_EQ(file.read_at(8, 100), "89");
        EXPECT_EQ(file.read_at(10, 5), "");
        EXPECT_EQ(file.read_all(10), "0123456789");
        EXPECT_EQ(file.read_all(9), std::nullopt);
    } // on Windows a file open elsewhere keeps its name until it is closed
    EXPECT_THROW(RegularFile(folder / "missing.png", "missing.png"), core::MissingFileError);
    platform::files::remove(path, path);
    EXPECT_TRUE(folder.names().empty());
}

TEST(PlatformFiles, StaleTemporariesOfAnEndedWriterAreDeletedAndNothingElse) {
    Folder folder;
    const std::string path = folder / "config.ini";
    platform::files::replace(path, path, "kept", {});
    const std::string stale = std::string(".config.ini.tmp-") + ended_writer + "-0";
    const std::string failing = std::string(".config.ini.tmp-") + ended_writer + "-1";
    const std::vector<std::string> others = {".config.ini.tmp-x-0", ".config.ini.tmp-01-0", ".other.ini.tmp-" +
                                             std::string(ended_writer) + "-0"};
    for (const std::string& name : others) std::ofstream(folder / name) << "?";
    std::ofstream(folder / stale) << "half";
    std::ofstream(folder / failing) << "half";
    fs::create_directory(folder / (std::string(".config.ini.tmp-") + ended_writer + "-2"));

    int calls = 0;
    auto tried = platform::files::remove_stale_temporaries(path, [&] {
        if (++calls == 2) throw core::Error("refused", "OSError");
    });
    ASSERT_EQ(tried.size(), 2u);
    std::vector<std::string> removed, failed;
    for (const auto& t : tried) (t.error ? failed : removed).push_back(fs::path(t.shown).filename().string());
    ASSERT_EQ(removed.size(), 1u);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(fs::path(tried[0].shown).parent_path(), fs::path(path).parent_path());
    auto names = folder.names();
    EXPECT_EQ(std::count(names.begin(), names.end(), removed[0]), 0);
    EXPECT_EQ(std::count(names.begin(), names.end(), failed[0]), 1);
    for (const std::string& name : others) EXPECT_EQ(std::count(names.begin(), names.end(), name), 1) << name;
    EXPECT_EQ(read_whole(path), "kept");
}

} // namespace
