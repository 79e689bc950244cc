// The Windows side's entries in the system: the start-with-Windows value in the user's Run key (read
// back from the registry, split as Windows splits a command line, started as a command, and read by the
// system's own `reg`), and the network-drive mapping through the system's `net use` (its command line,
// its letters, its failure without a network). The test program itself plays the programs started, by
// the role VELLUMRY_TEST_ROLE gives it.
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "platform/autostart.hpp"
#include "platform/net_drive.hpp"
#include "platform/process_runner.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide.hpp"
#include "support/fake_process_runner.hpp"
#include "windows/network_drive.hpp"

namespace {

using platform::windows::from_wide;
using platform::windows::to_wide;

std::wstring self_path() {
    wchar_t self[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH + 1);
    return std::wstring(self, n);
}

std::wstring system_folder() {
    wchar_t folder[MAX_PATH + 1] = {};
    UINT n = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    return std::wstring(folder, n);
}

void write_file(const std::wstring& path, const std::string& text) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(h);
}

std::string read_file(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string text(1 << 16, '\0');
    DWORD n = 0;
    ::ReadFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr);
    ::CloseHandle(h);
    text.resize(n);
    return text;
}

// The roles, played before any test runs.
const bool started_as_helper = [] {
    const wchar_t* role_text = ::_wgetenv(L"VELLUMRY_TEST_ROLE");
    if (!role_text) return false;
    std::wstring role = role_text, arg;
    if (size_t bar = role.find(L'|'); bar != std::wstring::npos) {
        arg = role.substr(bar + 1);
        role.resize(bar);
    }
    if (role == L"argv") {
        // The file it was started from, then its words as CommandLineToArgvW reads them, a line each.
        std::string text = from_wide(self_path()) + "\n";
        int count = 0;
        wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
        for (int i = 0; i < count; ++i) text += from_wide(words[i]) + "\n";
        write_file(arg, text);
        ::ExitProcess(0);
    }
    ::ExitProcess(99);
}();

// What CommandLineToArgvW reads back from `line`.
std::vector<std::wstring> read_back(const std::wstring& line) {
    int count = 0;
    wchar_t** words = ::CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(words, words + count);
    ::LocalFree(words);
    return out;
}

// Removes the folder tree at `path`.
void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring inside = path + L"\\" + name;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) remove_tree(inside);
            else
                for (int i = 0; i < 100 && !::DeleteFileW(inside.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND; ++i)
                    ::Sleep(20); // a program that just ended may hold its file a moment longer
        } while (::FindNextFileW(search, &entry));
        ::FindClose(search);
    }
    ::RemoveDirectoryW(path.c_str());
}

// A fresh folder of this test's own in the temporary folder, removed with what it holds at the end.
class Folder {
public:
    explicit Folder(const std::wstring& name) {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        path_ = std::wstring(temp, n) + L"vellumry-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~Folder() { remove_tree(path_); }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// ---- the start-with-Windows entry ----

constexpr wchar_t value_name[] = L"Vellumry AutoRun";
constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// A key of this test's own under HKEY_CURRENT_USER, in the place of the Run key; removed at the end.
class TestKey {
public:
    explicit TestKey(const std::wstring& name)
        : base_(L"Software\\Vellumry tests\\" + std::to_wstring(::GetCurrentProcessId())), path_(base_ + L"\\" + name) {}
    ~TestKey() { ::RegDeleteTreeW(HKEY_CURRENT_USER, base_.c_str()); }
    const std::wstring& base() const { return base_; }
    const std::wstring& path() const { return path_; }
    std::string place() const { return from_wide(path_); }

private:
    std::wstring base_, path_;
};

struct RegValue {
    DWORD type = REG_NONE;
    std::wstring text;
};

// The value `name` under `key` of HKEY_CURRENT_USER as it is stored (nothing expanded), or nothing.
std::optional<RegValue> read_value(const std::wstring& key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, nullptr, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    if (::RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type, data.data(), &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    data.resize(size / sizeof(wchar_t));
    while (!data.empty() && data.back() == L'\0') data.pop_back();
    return RegValue{type, data};
}

// The names of the values under `key`.
std::vector<std::wstring> value_names(const std::wstring& key) {
    std::vector<std::wstring> names;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (::RegEnumValueW(opened, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    ::RegCloseKey(opened);
    return names;
}

// Starts the command line `line` as the system starts a Run value's command, and waits for its end.
DWORD run_command(const std::wstring& line) {
    std::wstring writable = line;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &child))
        return ::GetLastError() + 100000;
    ::CloseHandle(child.hThread);
    ::WaitForSingleObject(child.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(child.hProcess, &code);
    ::CloseHandle(child.hProcess);
    return code;
}

TEST(WindowsAutostart, TheValueStartsTheProgramsExactPathWithTheSwitch) {
    Folder outer(L"run");
    TestKey key(L"Run");
    struct Case {
        std::wstring folder;
        bool local; // made here, with the program in it, and started
    };
    const std::vector<Case> cases = {
        {outer.path() + L"\\Vellumry", true},
        {outer.path() + L"\\書庫 工具", true},
        {outer.path() + L"\\100% %PATH% %OS%", true},
        {outer.path() + L"\\a&b^c (1) it's", true},
        {outer.path() + L"\\書 & %PATH%^ (x)", true},
        {L"\\\\server\\share\\書庫 工具", false},
        {L"\\\\server\\share with blanks", false},
    };
    for (const Case& c : cases) {
        const std::string program = platform::program_in(from_wide(c.folder));
        EXPECT_EQ(program, from_wide(c.folder + L"\\vellumry.exe"));
        EXPECT_FALSE(platform::autostart_refusal(program)) << program;
        EXPECT_EQ(platform::write_autostart_entry(program, key.place()), "HKEY_CURRENT_USER\\" + key.place());

        // Stored as the program's exact path in quotes and the switch, as a string nothing expands.
        std::optional<RegValue> stored = read_value(key.path(), value_name);
        ASSERT_TRUE(stored) << program;
        EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ)) << program;
        EXPECT_EQ(stored->text, L"\"" + to_wide(program) + L"\" --background") << program;
        EXPECT_EQ(from_wide(stored->text), platform::autostart_command(program));
        EXPECT_EQ(read_back(stored->text), (std::vector<std::wstring>{to_wide(program), L"--background"})) << program;
        // One value, however often it is written.
        EXPECT_EQ(value_names(key.path()), std::vector<std::wstring>{value_name}) << program;
        if (!c.local) continue;

        // Started as a command, it runs that very file with the switch.
        ASSERT_TRUE(::CreateDirectoryW(c.folder.c_str(), nullptr)) << program;
        ASSERT_TRUE(::CopyFileW(self_path().c_str(), to_wide(program).c_str(), FALSE)) << program;
        const std::wstring report = outer.path() + L"\\started.txt";
        ::DeleteFileW(report.c_str());
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", (L"argv|" + report).c_str());
        DWORD status = run_command(stored->text);
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
        EXPECT_EQ(status, 0u) << program;
        EXPECT_EQ(read_file(report), program + "\n" + program + "\n--background\n");
    }
}

// The system's `reg` with `arguments`, its standard output kept.
platform::RunResult reg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), from_wide(system_folder() + L"\\reg.exe"));
    platform::RunRequest request{arguments, /*capture_stdout=*/true};
    return platform::make_process_runner()->run(request, {});
}

// A UTF-16 file as UTF-8, without its byte order mark.
std::string read_utf16_file(const std::wstring& path) {
    std::string bytes = read_file(path);
    std::wstring text(bytes.size() / 2, L'\0');
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<wchar_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                       static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return from_wide(text);
}

TEST(WindowsAutostart, RegReadsTheSameValue) {
    Folder outer(L"reg");
    TestKey key(L"Run");
    const std::string full_key = "HKCU\\" + key.place();
    // `reg query` writes in the console's code page: a folder of ASCII characters it shows as they are.
    const std::string plain = platform::program_in(R"(C:\Program Files (x86)\a&b^c %PATH% 100%)");
    platform::write_autostart_entry(plain, key.place());
    platform::RunResult query = reg({"query", full_key, "/v", "Vellumry AutoRun"});
    ASSERT_TRUE(query.ok()) << platform::describe_run({{"reg"}}, query);
    EXPECT_NE(query.output.find("Vellumry AutoRun    REG_SZ    \"" + plain + "\" --background\r\n"), std::string::npos)
        << query.output;

    // `reg export` writes the key as a .reg file in UTF-16, with its string escapes.
    struct Case {
        std::string folder, exported;
    };
    const std::vector<Case> cases = {
        {R"(C:\Users\書 友\Vellumry 工具)", R"("\"C:\\Users\\書 友\\Vellumry 工具\\vellumry.exe\" --background")"},
        {R"(\\伺服器\分享\%PATH% & ^)", R"("\"\\\\伺服器\\分享\\%PATH% & ^\\vellumry.exe\" --background")"},
    };
    for (const Case& c : cases) {
        platform::write_autostart_entry(platform::program_in(c.folder), key.place());
        const std::wstring file = outer.path() + L"\\run.reg";
        platform::RunResult exported = reg({"export", full_key, from_wide(file), "/y"});
        ASSERT_TRUE(exported.ok()) << platform::describe_run({{"reg"}}, exported);
        const std::string text = read_utf16_file(file);
        EXPECT_NE(text.find("[HKEY_CURRENT_USER\\" + key.place() + "]\r\n\"Vellumry AutoRun\"=" + c.exported + "\r\n"),
                  std::string::npos)
            << text;
    }
}

TEST(WindowsAutostart, RefusedPathsAndFailedWritesLeaveTheOldValue) {
    TestKey key(L"Run");
    const std::string old_program = R"(C:\old place\vellumry.exe)";
    platform::write_autostart_entry(old_program, key.place());
    const std::wstring old_value = L"\"" + to_wide(old_program) + L"\" --background";
    auto value_now = [&] {
        std::optional<RegValue> v = read_value(key.path(), value_name);
        return v ? v->text : L"(none)";
    };
    ASSERT_EQ(value_now(), old_value);

    // Paths no Run value can start as they are: a quotation mark ends the quoted path early, a line
    // break ends the value for some readers, and text that is not UTF-8 would name another path.
    struct Refused {
        std::string program;
        std::string reason;
    };
    const std::vector<Refused> refused = {
        {R"(C:\a"b\vellumry.exe)", "程式的路徑含有雙引號"},
        {R"(C:\a" --evil "\vellumry.exe)", "程式的路徑含有雙引號"},
        {"C:\\line\nbreak\\vellumry.exe", "程式的路徑含有控制字元"},
        {"C:\\tab\t\\vellumry.exe", "程式的路徑含有控制字元"},
        {"C:\\del\x7f\\vellumry.exe", "程式的路徑含有控制字元"},
        {"C:\\\xff\xfe\\vellumry.exe", "程式的路徑不是有效的 UTF-8 文字"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(platform::autostart_refusal(r.program), r.reason) << r.program;
        EXPECT_THROW(platform::autostart_command(r.program), core::Error) << r.program;
        EXPECT_THROW(platform::write_autostart_entry(r.program, key.place()), core::Error) << r.program;
        EXPECT_EQ(value_now(), old_value) << r.program;
    }

    // A write the system fails, through the seam: the error names the key, and the old value stays.
    platform::fail_next_autostart_write("[WinError 1450] Insufficient system resources exist to complete the requested service.");
    try {
        platform::write_autostart_entry(R"(C:\new place\vellumry.exe)", key.place());
        ADD_FAILURE() << "the failed write was taken for success";
    } catch (const core::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "[WinError 1450] Insufficient system resources exist to complete the requested service.: "
                  "'HKEY_CURRENT_USER\\" + key.place() + "'");
    }
    EXPECT_EQ(value_now(), old_value);

    // A key the system refuses to make: a lasting key cannot live under one that goes with the session.
    HKEY session = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, (key.base() + L"\\session").c_str(), 0, nullptr,
                                REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &session, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(session);
    const std::string refused_place = from_wide(key.base() + L"\\session\\Run");
    try {
        platform::write_autostart_entry(R"(C:\new place\vellumry.exe)", refused_place);
        ADD_FAILURE() << "the refused key was taken for success";
    } catch (const core::Error& e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("[WinError 1021] ", 0), 0u) << text;
        const std::string place = ": 'HKEY_CURRENT_USER\\" + refused_place + "'";
        EXPECT_EQ(text.substr(text.size() - std::min(text.size(), place.size())), place) << text;
    }
    EXPECT_FALSE(read_value(key.base() + L"\\session\\Run", value_name));

    // The seam failed one write only; the next is made.
    platform::write_autostart_entry(R"(C:\new place\vellumry.exe)", key.place());
    EXPECT_EQ(value_now(), L"\"C:\\new place\\vellumry.exe\" --background");
}

// The user's Run key as it was, back in place at the end of the test.
class KeptRunValue {
public:
    KeptRunValue() : kept_(read_value(run_key, value_name)) {}
    ~KeptRunValue() {
        if (kept_)
            ::RegSetKeyValueW(HKEY_CURRENT_USER, run_key, value_name, kept_->type, kept_->text.c_str(),
                              static_cast<DWORD>((kept_->text.size() + 1) * sizeof(wchar_t)));
        else
            ::RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, value_name);
    }

private:
    std::optional<RegValue> kept_;
};

TEST(WindowsAutostartRunKey, WithoutAKeyTheValueGoesIntoTheUsersRunKey) {
    KeptRunValue kept;
    // Another program's value beside ours stays as it is.
    const wchar_t neighbour[] = L"Vellumry test neighbour";
    const std::wstring neighbours_command = L"\"C:\\Other\\other.exe\" /tray";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, run_key, neighbour, REG_SZ, neighbours_command.c_str(),
                                static_cast<DWORD>((neighbours_command.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    const std::string program = platform::program_in(R"(C:\Users\書 友\Vellumry 工具)");
    EXPECT_EQ(platform::write_autostart_entry(program), "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    std::optional<RegValue> stored = read_value(run_key, value_name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored->text, L"\"" + to_wide(program) + L"\" --background");
    std::optional<RegValue> other = read_value(run_key, neighbour);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->text, neighbours_command);
    ::RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, neighbour);
}

// ---- the network drive ----

const std::string failure_text =
    "掛載失敗，可能是可用的磁碟機代號已耗盡，或是指定的路徑不能被掛載(或不存在)。網路硬碟路徑至少要有兩個層級(根目錄/"
    "一個檔案夾)，否則工具將無法成功掛載。\n日誌: ";

// The letters of the system's drives, as GetLogicalDriveStringsW lists their roots.
std::string drive_letters() {
    wchar_t roots[512] = {};
    DWORD n = ::GetLogicalDriveStringsW(511, roots);
    std::string letters;
    for (const wchar_t* root = roots; root < roots + n && *root; root += ::lstrlenW(root) + 1)
        letters += static_cast<char>(std::towupper(root[0]));
    return letters;
}

char first_free_letter() {
    const std::string used = drive_letters();
    for (char l = 'A'; l <= 'Z'; ++l)
        if (used.find(l) == std::string::npos) return l;
    return 0;
}

std::string net_program() { return from_wide(system_folder() + L"\\net.exe"); }

TEST(WindowsNetDrive, TheSystemsNetGetsTheDialogsPathAsOneArgument) {
    const std::wstring net = system_folder() + L"\\net.exe";
    ASSERT_NE(::GetFileAttributesW(net.c_str()), INVALID_FILE_ATTRIBUTES) << from_wide(net);
    const char letter = first_free_letter();
    ASSERT_NE(letter, 0);
    const std::string drive = std::string(1, letter) + ":";
    // The folder dialog's forward slashes, and the path `net` is to get.
    struct Case {
        std::string chosen, converted;
    };
    const std::vector<Case> cases = {
        {"//server/share/folder", R"(\\server\share\folder)"},
        {"//server/share/a b & c", R"(\\server\share\a b & c)"},
        {"//server/share/say \"hi\" \"", R"(\\server\share\say "hi" ")"},
        {"//server/share/^caret %PATH% 100%", R"(\\server\share\^caret %PATH% 100%)"},
        {"//server/share/trailing/", R"(\\server\share\trailing\)"},
        {"//server/share/with blank/", R"(\\server\share\with blank\)"},
        {"//server/share/two\\\\\"/", R"(\\server\share\two\\"\)"},
        {"//伺服器/分享/書 庫", R"(\\伺服器\分享\書 庫)"},
        {"C:/local/folder", R"(C:\local\folder)"},
    };
    Folder folder(L"net");
    const std::wstring report = folder.path() + L"\\argv.txt";
    auto runner = platform::make_process_runner();
    for (const Case& c : cases) {
        // The program's mapping asks the runner for the system's net with the path as one word, within
        // the limit of an attempt, its output left alone.
        platform::FakeProcessRunner recording;
        std::unique_ptr<platform::NetDrive> drive_of_system = platform::make_net_drive(recording);
        windows::MountResult mapped = windows::mount_letters(*drive_of_system, c.chosen, {});
        EXPECT_TRUE(mapped.ok) << c.chosen;
        EXPECT_EQ(mapped.letter, letter) << c.chosen;
        ASSERT_EQ(recording.requests.size(), 1u) << c.chosen;
        const platform::RunRequest& request = recording.requests[0];
        const std::vector<std::string> expected = {net_program(), "use", drive, c.converted, "/persistent:yes"};
        EXPECT_EQ(request.argv, expected) << c.chosen;
        EXPECT_EQ(request.timeout, std::chrono::seconds(30)) << c.chosen;
        EXPECT_FALSE(request.capture_stdout || request.capture_stderr) << c.chosen;

        // The command line the runner makes of it reads back as those words.
        std::vector<std::wstring> arguments;
        for (size_t i = 1; i < expected.size(); ++i) arguments.push_back(to_wide(expected[i]));
        std::optional<std::wstring> line = platform::windows::command_line(to_wide(expected[0]), arguments);
        ASSERT_TRUE(line) << c.chosen;
        std::vector<std::wstring> words;
        for (const std::string& w : expected) words.push_back(to_wide(w));
        EXPECT_EQ(read_back(*line), words) << from_wide(*line);

        // And a program the real runner starts in net's place gets exactly those words.
        ::DeleteFileW(report.c_str());
        platform::NetUseDrive stand_in(*runner, [](char) { return false; }, from_wide(self_path()));
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", (L"argv|" + report).c_str());
        platform::MapOutcome outcome = stand_in.map('A', c.chosen, {});
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
        EXPECT_TRUE(outcome.ok) << c.chosen << ": " << outcome.description;
        const std::string self = from_wide(self_path());
        EXPECT_EQ(read_file(report), self + "\n" + self + "\nuse\nA:\n" + c.converted + "\n/persistent:yes\n") << c.chosen;
    }
}

TEST(WindowsNetDrive, LettersInUseAreTheSystemsDrives) {
    platform::FakeProcessRunner runner;
    std::unique_ptr<platform::NetDrive> drive = platform::make_net_drive(runner);
    const std::string used = drive_letters();
    ASSERT_NE(used.find('C'), std::string::npos) << used; // the system's own drive
    for (char l = 'A'; l <= 'Z'; ++l) EXPECT_EQ(drive->letter_in_use(l), used.find(l) != std::string::npos) << l;

    // A drive the system gets meanwhile is in use from then on, and free again once it has gone.
    char added = 0;
    for (char l = 'Z'; l >= 'D' && !added; --l)
        if (used.find(l) == std::string::npos) added = l;
    ASSERT_NE(added, 0);
    Folder target(L"drive");
    const std::wstring name = std::wstring(1, static_cast<wchar_t>(added)) + L":";
    ASSERT_TRUE(::DefineDosDeviceW(0, name.c_str(), target.path().c_str()));
    EXPECT_TRUE(drive->letter_in_use(added)) << added;
    ::DefineDosDeviceW(DDD_REMOVE_DEFINITION, name.c_str(), nullptr);
    EXPECT_FALSE(drive->letter_in_use(added)) << added;

    // A mapping asks no letter in use: its one attempt is with the first free letter.
    windows::MountResult mapped = windows::mount_letters(*drive, "//server/share", {});
    EXPECT_TRUE(mapped.ok);
    ASSERT_EQ(runner.requests.size(), 1u);
    EXPECT_EQ(runner.requests[0].argv.at(2), std::string(1, first_free_letter()) + ":");
}

TEST(WindowsNetDrive, AMappingThatCannotBeMadeEndsInTheFailureBox) {
    // Without a network the system's net fails; the attempt ends with its status, well before the
    // limit of an attempt (a time-out would read "逾時(30秒)").
    auto runner = platform::make_process_runner();
    std::unique_ptr<platform::NetDrive> drive = platform::make_net_drive(*runner);
    const char letter = first_free_letter();
    windows::MountResult result = windows::mount_letters(*drive, "//vellumry-nowhere.invalid/share/書 庫", {});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.stopped);
    const std::string box = windows::mount_message(result);
    const std::string command = failure_text + net_program() + " use " + letter +
                                ": \\\\vellumry-nowhere.invalid\\share\\書 庫 /persistent:yes 結束代碼: ";
    ASSERT_EQ(box.substr(0, command.size()), command) << box;
    const std::string status = box.substr(command.size());
    EXPECT_FALSE(status.empty()) << box;
    EXPECT_EQ(status.find_first_not_of("0123456789"), std::string::npos) << box;
    EXPECT_NE(status, "0") << box;
}

} // namespace
