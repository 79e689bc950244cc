#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "core/error.hpp"
#include "platform/platform.hpp"
#include "shell/lock_name.hpp"
#include "support/temp_dir.hpp"

TEST(LockFile, NameIsFormedFromTheExecutablePath) {
    const std::pair<std::string, std::string> cases[] = {
        {"D:\\Apps\\launcher.exe", "D-Apps-launcher-.lock"},
        {"C:\\Program Files\\Vellumry\\vellumry.exe", "C-Program Files-Vellumry-vellumry-.lock"},
        {"/opt/vellumry/vellumry", "-opt-vellumry-vellumry-.lock"},
        {"/home/a.b/vellumry", "-home-a.b-vellumry-.lock"},       // a dot in a folder is no extension
        {"/opt/v/vellumry.bin.old", "-opt-v-vellumry.bin-.lock"}, // only the last extension goes
        {"/opt/v/.vellumry", "-opt-v-.vellumry-.lock"},           // a leading dot is no extension
        {"/srv/C:/x.exe", "-srv-C-x-.lock"},
    };
    for (const auto& [exe, name] : cases) EXPECT_EQ(shell::lock_file_name(exe), name) << exe;
}

namespace {
// Whether this process holds `path` open without close-on-exec.
int open_descriptors_of(const std::filesystem::path& path, bool* all_cloexec) {
    int count = 0;
    *all_cloexec = true;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || target != path) continue;
        ++count;
        int fd = std::stoi(entry.path().filename().string());
        if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) *all_cloexec = false;
    }
    return count;
}
} // namespace

TEST(LockFile, OneHolderAtATimeAndReleaseDeletesTheFile) {
    testing_support::TempDir dir;
    std::string path = (dir / "x-.lock").string();

    auto first = platform::take_instance_lock(path);
    ASSERT_EQ(first.outcome, platform::LockOutcome::taken);
    ASSERT_TRUE(std::filesystem::exists(path));
    bool cloexec = false;
    EXPECT_EQ(open_descriptors_of(path, &cloexec), 1);
    EXPECT_TRUE(cloexec) << "a started program must never inherit the lock";

    auto second = platform::take_instance_lock(path);
    EXPECT_EQ(second.outcome, platform::LockOutcome::held_elsewhere);
    EXPECT_TRUE(std::filesystem::exists(path)) << "a failed attempt must not delete the holder's file";

    first.lock.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A file left behind (a killed copy) does not block the next start.
    testing_support::write_bytes(path, "");
    auto third = platform::take_instance_lock(path);
    EXPECT_EQ(third.outcome, platform::LockOutcome::taken);
}

TEST(LockFile, OtherFailuresAreErrors) {
    EXPECT_THROW(platform::take_instance_lock("/nonexistent-folder-for-vellumry/x-.lock"), core::Error);
}
