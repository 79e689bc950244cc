// The Windows side's own parts: the UTF-8/UTF-16 boundary, long paths, the file layer past MAX_PATH,
// the whole writes of the log sink and the call stack.
#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"
#include "platform/system.hpp"
#include "platform/windows/wide.hpp"

namespace {

// The two contents the writer of the interrupted-write test puts in turn.
std::string written_content(int turn) { return std::string(4 << 20, turn % 2 ? 'b' : 'a'); }

// Started as that writer (VELLUMRY_TEST_WRITER names the file), the test program replaces the file
// with one content and then the other until it is ended, before any test runs.
const bool started_as_writer = [] {
    const wchar_t* target = ::_wgetenv(L"VELLUMRY_TEST_WRITER");
    if (!target) return false;
    std::string path = platform::windows::from_wide(target);
    for (int turn = 0;; ++turn) platform::files::replace(path, path, written_content(turn), {});
}();

using platform::windows::from_wide;
using platform::windows::long_path;
using platform::windows::to_wide;

TEST(WindowsText, UTF8AndUTF16ConvertBothWays) {
    struct Case {
        std::string utf8;
        std::wstring utf16;
    };
    const std::vector<Case> cases = {
        {"", L""},
        {"config.ini", L"config.ini"},
        {"設定 檔.ini", L"\u8a2d\u5b9a \u6a94.ini"},
        {"\xF0\x9F\x98\x80", L"\xD83D\xDE00"}, // outside the BMP: a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(to_wide(c.utf8), c.utf16) << c.utf8;
        EXPECT_EQ(from_wide(c.utf16), c.utf8) << c.utf8;
    }
    // What is not valid on one side becomes U+FFFD on the other.
    EXPECT_EQ(from_wide(std::wstring(1, L'\xD800')), "\xEF\xBF\xBD");
    EXPECT_EQ(to_wide("a\xFF" "b"), L"a\xFFFD" L"b");
}

TEST(WindowsText, LongPathsTakeTheExtendedForm) {
    struct Case {
        std::string path;
        std::wstring long_form;
    };
    const std::vector<Case> cases = {
        {R"(C:\books\config.ini)", LR"(\\?\C:\books\config.ini)"},
        {"C:/books/./old/../config.ini", LR"(\\?\C:\books\config.ini)"},
        {R"(\\server\share\config.ini)", LR"(\\?\UNC\server\share\config.ini)"},
        {R"(\\?\C:\already)", LR"(\\?\C:\already)"},
    };
    for (const Case& c : cases) EXPECT_EQ(long_path(c.path), c.long_form) << c.path;
    EXPECT_EQ(platform::windows::error_text(ERROR_FILE_NOT_FOUND).rfind("[WinError 2] ", 0), 0u);
}

// A folder deeper than MAX_PATH, made and removed through the `\\?\` form.
class DeepFolder {
public:
    DeepFolder() {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        path_ = from_wide(std::wstring(temp, n)) + "vellumry-deep-" + std::to_string(::GetCurrentProcessId());
        for (int i = 0; i < 12; ++i) {
            levels_.push_back(path_);
            ::CreateDirectoryW(long_path(path_).c_str(), nullptr);
            path_ += "\\" + std::string(24, static_cast<char>('a' + i));
        }
        levels_.push_back(path_);
        ::CreateDirectoryW(long_path(path_).c_str(), nullptr);
    }
    ~DeepFolder() {
        for (auto it = levels_.rbegin(); it != levels_.rend(); ++it) ::RemoveDirectoryW(long_path(*it).c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::vector<std::string> levels_;
};

TEST(WindowsFiles, TheFileLayerWorksPastMaxPath) {
    DeepFolder folder;
    const std::string path = folder.path() + "\\config.ini";
    ASSERT_GT(path.size(), static_cast<size_t>(MAX_PATH));
    platform::files::replace(path, path, "first", {});
    platform::files::replace(path, path, "second", {});
    {
        platform::files::RegularFile file(path, path);
        EXPECT_EQ(file.read_all(100), "second");
    }
    // The temporary of a living writer (this process) stays; one of an ended writer goes.
    const std::string living = folder.path() + "\\.config.ini.tmp-" + std::to_string(::GetCurrentProcessId()) + "-99";
    const std::string ended = folder.path() + "\\.config.ini.tmp-2147483644-0";
    platform::files::replace(living, living, "half", {});
    platform::files::replace(ended, ended, "half", {});
    auto tried = platform::files::remove_stale_temporaries(path, {});
    ASSERT_EQ(tried.size(), 1u);
    EXPECT_EQ(tried[0].shown, ended);
    EXPECT_FALSE(tried[0].error.has_value());
    EXPECT_EQ(::GetFileAttributesW(long_path(ended).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(::GetFileAttributesW(long_path(living).c_str()), INVALID_FILE_ATTRIBUTES);
    platform::files::remove(living, living);
    platform::files::remove(path, path);
}

TEST(WindowsFiles, AWriterEndedInTheMiddleLeavesTheOldOrTheNewContent) {
    DeepFolder folder;
    const std::string path = folder.path() + "\\config.ini";
    wchar_t self[MAX_PATH + 1] = {};
    ASSERT_GT(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 5; ++round) {
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_WRITER", to_wide(path).c_str());
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION child{};
        std::wstring command = L"writer";
        BOOL started = ::CreateProcessW(self, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child);
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_WRITER", nullptr);
        ASSERT_TRUE(started);
        // Once the first content is in place, end the writer at some point of its later writes.
        for (int i = 0; i < 2000 && !platform::path_exists(path); ++i) ::Sleep(10);
        ::Sleep(std::uniform_int_distribution<DWORD>(5, 150)(random));
        ::TerminateProcess(child.hProcess, 9);
        ::WaitForSingleObject(child.hProcess, INFINITE);
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
        platform::files::RegularFile file(path, path);
        std::string content = file.read_all(8 << 20).value();
        EXPECT_TRUE(content == written_content(0) || content == written_content(1))
            << "round " << round << ": " << content.size() << " bytes";
    }
    // What the ended writers left half written goes at the next start, but for a temporary whose
    // writer's process id already names another process that runs (the system hands ended ids out
    // again: under wine after a few hundred more threads and processes, which a loaded test stage
    // starts within seconds). That one waits for a later start.
    for (const auto& t : platform::files::remove_stale_temporaries(path, {})) EXPECT_FALSE(t.error) << t.shown;
    const std::string temporary = ".config.ini.tmp-";
    auto id_now_living = [&](const std::string& name) {
        if (name.rfind(temporary, 0) != 0) return false;
        DWORD pid = std::stoul(name.substr(temporary.size()));
        HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
        if (!process) return false;
        DWORD code = 0;
        bool running = ::GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
        ::CloseHandle(process);
        return running;
    };
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW(long_path(folder.path() + "\\*").c_str(), &entry);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    do {
        std::string name = from_wide(entry.cFileName);
        if (name != "." && name != ".." && name.size() != 24 && !id_now_living(name)) names.push_back(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    EXPECT_EQ(names, std::vector<std::string>{"config.ini"});
    platform::files::remove(path, path);
}

TEST(WindowsFiles, AReadOnlyFileIsNotReplaced) {
    DeepFolder folder;
    const std::string path = folder.path() + "\\config.ini";
    platform::files::replace(path, path, "old", {});
    ::SetFileAttributesW(long_path(path).c_str(), FILE_ATTRIBUTE_READONLY);
    EXPECT_THROW(platform::files::replace(path, path, "new", {}), core::Error);
    ::SetFileAttributesW(long_path(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    platform::files::RegularFile file(path, path);
    EXPECT_EQ(file.read_all(100), "old");
    platform::files::remove(path, path);
}

TEST(WindowsFiles, StatusesAndPresenceFollowThePath) {
    DeepFolder folder;
    const std::string path = folder.path() + "\\設定.ini";
    const std::string missing = folder.path() + "\\missing.ini";
    platform::files::replace(path, path, "12345", {});
    EXPECT_TRUE(platform::path_exists(path));
    EXPECT_TRUE(platform::anything_at(path));
    EXPECT_TRUE(platform::path_exists(folder.path()));
    EXPECT_FALSE(platform::path_exists(missing));
    EXPECT_FALSE(platform::anything_at(missing));
    platform::FileStatus status = platform::file_status(path);
    EXPECT_TRUE(status.regular);
    EXPECT_EQ(status.size, 5);
    EXPECT_GT(status.modified_ns, 0);
    platform::FileStatus again = platform::file_status(path);
    EXPECT_EQ(again.device, status.device);
    EXPECT_EQ(again.inode, status.inode);
    EXPECT_FALSE(platform::file_status(folder.path()).regular);
    EXPECT_THROW(platform::file_status(missing), core::MissingFileError);
    platform::files::remove(path, path);
    // What has no file information, a device and a named pipe, is there and no regular file (the null
    // device refuses to be asked for its information).
    const std::wstring pipe_name = L"\\\\.\\pipe\\vellumry-status-" + std::to_wstring(std::random_device{}());
    HANDLE pipes[2];
    for (HANDLE& pipe : pipes)
        pipe = ::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, PIPE_UNLIMITED_INSTANCES, 0, 0,
                                  0, nullptr);
    for (const std::string& other : {std::string("NUL"), std::string("\\\\.\\NUL"), from_wide(pipe_name)}) {
        SCOPED_TRACE(other);
        EXPECT_TRUE(platform::path_exists(other));
        platform::FileStatus status;
        EXPECT_NO_THROW(status = platform::file_status(other));
        EXPECT_FALSE(status.regular);
    }
    for (HANDLE pipe : pipes) ::CloseHandle(pipe);

    std::string error;
    EXPECT_EQ(platform::load_module_beside_executable("no-such-module.dll", &error), nullptr);
    EXPECT_EQ(error.rfind("[WinError 126] ", 0), 0u) << error;
}

TEST(WindowsSystem, WholeWritesGoThroughTheRuntimesDescriptor) {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    std::wstring path = std::wstring(temp, n) + L"vellumry-write-" + std::to_wstring(::GetCurrentProcessId());
    int fd = ::_wopen(path.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(platform::write_all(fd, "one line\n"), 0);
    EXPECT_EQ(platform::write_all(fd, std::string(300000, 'x')), 0);
    ::_close(fd);
    platform::files::RegularFile file(from_wide(path), "log");
    EXPECT_EQ(file.size(), 9u + 300000u);
    EXPECT_EQ(file.read_at(0, 9), "one line\n");
    EXPECT_NE(platform::write_all(-1, "lost"), 0);
    ::DeleteFileW(path.c_str());
}

TEST(WindowsSystem, TheCallStackNamesTheProgramAndTheMachineItsProcessors) {
    auto frames = platform::call_stack();
    ASSERT_FALSE(frames.empty());
    EXPECT_NE(frames.front().module.find(".exe"), std::string::npos) << frames.front().module;
    EXPECT_EQ(frames.front().address.rfind("+0x", 0), 0u) << frames.front().address;
    EXPECT_GE(platform::usable_processors(), 1u);
    std::tm tm = platform::local_time(86400 * 365);
    EXPECT_EQ(tm.tm_year, 71 - (tm.tm_mon == 11 ? 1 : 0)); // 1971-01-01 UTC, in any zone
}

} // namespace
