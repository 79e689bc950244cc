// The whole Windows program as a user gets it: the zip's folder unpacked into a folder whose name holds
// Chinese characters and blanks (scripts/windows-test.sh unpacks it and names it in
// VELLUMRY_WINDOWS_PROGRAM_FOLDER), started as Explorer would start it. What the tests check is read
// back through Win32: the windows of the program's process and their captions, the files it makes,
// its exit status and its standard streams, the executable's headers and resources.
// Every program a test starts runs in a job object of the test's own that ends it with the test.
// The test program itself plays a book (VELLUMRY_TEST_ROLE).
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/wide.hpp"
#include "shell/lock_name.hpp"

namespace {

using platform::windows::from_wide;
using platform::windows::to_wide;

// ---- files ----

bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool is_folder(const std::wstring& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string read_file(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[1 << 16];
    DWORD n = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    ::CloseHandle(h);
    return text;
}

void write_file(const std::wstring& path, const std::string& text) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << from_wide(path);
    DWORD written = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(h);
}

// Appends one line (for the book, which may be started more than once).
void append_line(const std::wstring& path, const std::string& line) {
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string text = line + "\n";
    DWORD written = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(h);
}

std::vector<std::wstring> names_in(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (::FindNextFileW(search, &entry));
    ::FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

void remove_tree(const std::wstring& path) {
    if (is_folder(path)) {
        for (const std::wstring& name : names_in(path)) remove_tree(path + L"\\" + name);
        ::RemoveDirectoryW(path.c_str());
    } else {
        ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        ::DeleteFileW(path.c_str());
    }
}

std::wstring module_path() {
    wchar_t self[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::wstring(self, n);
}

std::wstring temp_folder() {
    wchar_t temp[MAX_PATH + 1];
    DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    std::wstring path(temp, n);
    if (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

// A fresh folder of the test's own in the temporary folder, removed with everything in it at the end.
class Scratch {
public:
    explicit Scratch(const std::wstring& name)
        : path_(temp_folder() + L"\\vellumry-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name) {
        remove_tree(path_);
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~Scratch() { remove_tree(path_); }
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// The local time as the scheduler reads it ("YYYY-MM-DD HH:MM").
std::string minute_text(const SYSTEMTIME& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute);
    return text;
}

// ---- the book the test program plays ----

// Started by the program as a book: writes the minute it started in and its working folder, a line
// each start, to the file its role names, then ends.
const bool started_as_book = [] {
    const wchar_t* role = ::_wgetenv(L"VELLUMRY_TEST_ROLE");
    if (!role || std::wstring(role).rfind(L"book|", 0) != 0) return false;
    std::wstring record = std::wstring(role).substr(5);
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    wchar_t folder[MAX_PATH + 1] = {};
    DWORD n = ::GetCurrentDirectoryW(MAX_PATH + 1, folder);
    append_line(record, minute_text(now) + "|" + from_wide(std::wstring(folder, n)));
    ::ExitProcess(0);
}();

// ---- the unpacked program ----

// The folder scripts/windows-test.sh unpacked the zip into.
std::wstring unpacked_folder() {
    const wchar_t* folder = ::_wgetenv(L"VELLUMRY_WINDOWS_PROGRAM_FOLDER");
    return folder ? folder : L"";
}

// The unpacked program, taken back to what the zip holds before each test: whatever a run made beside
// it (config.ini, assets, kept pictures) goes.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        folder = unpacked_folder();
        ASSERT_FALSE(folder.empty()) << "VELLUMRY_WINDOWS_PROGRAM_FOLDER names no folder: run scripts/windows-test.sh";
        exe = folder + L"\\vellumry.exe";
        ASSERT_TRUE(exists(exe)) << from_wide(exe);
        take_back();
        ASSERT_EQ(names_in(folder), (std::vector<std::wstring>{L"build", L"lib", L"vellumry.exe"}));
    }
    void TearDown() override {
        if (!folder.empty()) take_back();
    }
    void take_back() const {
        for (const std::wstring& name : names_in(folder))
            if (name != L"vellumry.exe" && name != L"lib" && name != L"build") remove_tree(folder + L"\\" + name);
        for (const std::wstring& name : names_in(folder + L"\\build"))
            if (name != L"assets_info.json") remove_tree(folder + L"\\build\\" + name);
    }

    std::wstring path(const std::wstring& name) const { return folder + L"\\" + name; }

    std::wstring folder, exe;
};

// ---- running it ----

// Waits until `done` holds, looking every 50 ms; false when it still does not after `limit_ms`. The
// limit only ends a test whose program never gets there: what is checked is the outcome.
bool eventually(const std::function<bool()>& done, int limit_ms = 60000) {
    for (int waited = 0; waited < limit_ms; waited += 50) {
        if (done()) return true;
        ::Sleep(50);
    }
    return done();
}

struct ShownWindow {
    HWND hwnd = nullptr;
    std::wstring caption;
    std::wstring class_name;
};

std::vector<ShownWindow> visible_windows_of(DWORD pid) {
    struct Search {
        DWORD pid;
        std::vector<ShownWindow> found;
    } search{pid, {}};
    ::EnumWindows(
        [](HWND hwnd, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            ::GetWindowThreadProcessId(hwnd, &owner);
            if (owner != s->pid || !::IsWindowVisible(hwnd)) return TRUE;
            wchar_t caption[256] = {}, class_name[256] = {};
            ::GetWindowTextW(hwnd, caption, 256);
            ::GetClassNameW(hwnd, class_name, 256);
            s->found.push_back({hwnd, caption, class_name});
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The texts inside a window (a message box's text is a static control of its own).
std::string texts_inside(HWND hwnd) {
    std::string texts;
    ::EnumChildWindows(
        hwnd,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t text[1024] = {};
            ::GetWindowTextW(child, text, 1024);
            if (*text) *reinterpret_cast<std::string*>(data) += " [" + from_wide(text) + "]";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// vellumry.exe started with `args` from `working_folder`, as Explorer starts a program: no console,
// its standard output and error in files of the test's, in a job object that ends it (and whatever it
// started) with this object.
class ProgramRun {
public:
    ProgramRun(const std::wstring& exe, const std::vector<std::wstring>& args, const std::wstring& working_folder,
               const std::wstring& environment_role = {})
        : scratch_(L"run-" + std::to_wstring(++count())) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        auto output = [&](const wchar_t* name) {
            return ::CreateFileW((scratch_ / name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                 CREATE_ALWAYS, 0, nullptr);
        };
        HANDLE out = output(L"out"), err = output(L"err");
        std::wstring line = L"\"" + exe + L"\"";
        for (const std::wstring& a : args) line += L" " + a;
        // The test's environment, with the role the book plays when the program starts it.
        std::wstring block;
        const std::wstring role_name = L"VELLUMRY_TEST_ROLE=";
        wchar_t* environment = ::GetEnvironmentStringsW();
        for (const wchar_t* e = environment; *e; e += std::wcslen(e) + 1) {
            if (std::wstring_view(e).substr(0, role_name.size()) == role_name) continue;
            block.append(e);
            block.push_back(L'\0');
        }
        ::FreeEnvironmentStringsW(environment);
        if (!environment_role.empty()) {
            block.append(role_name);
            block.append(environment_role);
            block.push_back(L'\0');
        }
        block.push_back(L'\0');

        job_ = ::CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = nullptr; // as from the desktop: the program opens the null device for it
        startup.hStdOutput = out;
        startup.hStdError = err;
        PROCESS_INFORMATION started{};
        if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE,
                             CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT, block.data(), working_folder.c_str(),
                             &startup, &started)) {
            ::AssignProcessToJobObject(job_, started.hProcess);
            ::ResumeThread(started.hThread);
            ::CloseHandle(started.hThread);
            process_ = started.hProcess;
            pid_ = started.dwProcessId;
        }
        ::CloseHandle(out);
        ::CloseHandle(err);
    }
    ~ProgramRun() {
        if (job_) {
            ::TerminateJobObject(job_, 255);
            if (process_) ::WaitForSingleObject(process_, 10000);
            ::CloseHandle(job_);
        }
        if (process_) ::CloseHandle(process_);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    bool started() const { return process_ != nullptr; }
    DWORD pid() const { return pid_; }

    // The exit status once the program has ended within `limit_ms`.
    std::optional<DWORD> wait(int limit_ms = 60000) {
        if (!process_ || ::WaitForSingleObject(process_, static_cast<DWORD>(limit_ms)) != WAIT_OBJECT_0)
            return std::nullopt;
        DWORD code = 0;
        ::GetExitCodeProcess(process_, &code);
        return code;
    }
    bool running() const { return process_ && ::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

    std::string out() const { return read_file(scratch_ / L"out"); }
    std::string err() const { return read_file(scratch_ / L"err"); }

    // The program's visible top-level window captioned `caption`, once there is one.
    HWND shown_window(const std::wstring& caption, int limit_ms = 60000) const {
        HWND found = nullptr;
        eventually(
            [&] {
                for (const ShownWindow& w : visible_windows_of(pid_))
                    if (w.caption == caption) found = w.hwnd;
                return found != nullptr || !running();
            },
            limit_ms);
        return found;
    }
    // What the program shows now: each visible top-level window's caption and the texts inside it.
    std::string shown() const {
        std::string text;
        for (const ShownWindow& w : visible_windows_of(pid_))
            text += "\n  window \"" + from_wide(w.caption) + "\" (" + from_wide(w.class_name) + ")" +
                    texts_inside(w.hwnd);
        return text.empty() ? "\n  no window" : text;
    }
    // Its output so far and what it shows, for a failure's message.
    std::string report() const {
        return "\nstandard output:\n" + out() + "\nstandard error:\n" + err() + "\nshown:" + shown();
    }

private:
    static int& count() {
        static int n = 0;
        return n;
    }
    Scratch scratch_;
    HANDLE job_ = nullptr;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
};

// ---- the loopback port ----

// One exchange with whatever listens on 127.0.0.1:1216: sends `request`, receives once; the reply, or
// nothing when nobody answers.
std::optional<std::string> loopback_exchange(const std::string& request) {
    static const bool started = [] {
        WSADATA data{};
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started) return std::nullopt;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return std::nullopt;
    DWORD limit = 20000;
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(1216);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::optional<std::string> reply;
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(s, request.data(), static_cast<int>(request.size()), 0) == static_cast<int>(request.size())) {
        char buffer[1024];
        int n = ::recv(s, buffer, sizeof buffer, 0);
        if (n >= 0) reply = std::string(buffer, static_cast<size_t>(n));
    }
    ::closesocket(s);
    return reply;
}

bool listening(const ProgramRun& p) {
    const std::string line = "[Vellumry網連]已啟動 Socket 監聽\n";
    return eventually([&] { return p.out().find(line) != std::string::npos || !p.running(); }) && p.running();
}

// Ends a copy with its background service the way the tests may: the loopback "stop", answered
// "stopped", then the end with status 0.
void stop_by_loopback(ProgramRun& p) {
    EXPECT_EQ(loopback_exchange("stop"), std::optional<std::string>("stopped")) << p.report();
    EXPECT_EQ(p.wait(), std::optional<DWORD>(0)) << p.report();
    EXPECT_NE(p.out().find("[Vellumry網連]正在停止背景程式...\n"), std::string::npos) << p.out();
}

// ---- pixels ----

// The icon drawn at size x size on black, as 0x00RRGGBB pixels.
std::vector<std::uint32_t> drawn(HICON icon, int size) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = size;
    info.bmiHeader.biHeight = -size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bitmap = ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = ::SelectObject(dc, bitmap);
    std::memset(bits, 0, static_cast<size_t>(size) * size * 4);
    ::DrawIconEx(dc, 0, 0, icon, size, size, 0, nullptr, DI_NORMAL);
    ::GdiFlush();
    const auto* first = static_cast<const std::uint32_t*>(bits);
    std::vector<std::uint32_t> pixels(first, first + size * size);
    for (std::uint32_t& p : pixels) p &= 0xFFFFFF;
    ::SelectObject(dc, old);
    ::DeleteObject(bitmap);
    ::DeleteDC(dc);
    return pixels;
}

// Whether the screen shows the amber of the program's icon (its square's colour) where `window` is on
// top within `r`; nothing when other windows (of tests running beside) cover all of it.
std::optional<bool> shows_amber(HWND window, const RECT& r) {
    HDC screen = ::GetDC(nullptr);
    std::optional<bool> found;
    for (int y = r.top; y < r.bottom && found != true; ++y)
        for (int x = r.left; x < r.right && found != true; ++x) {
            if (::GetAncestor(::WindowFromPoint({x, y}), GA_ROOT) != window) continue;
            COLORREF c = ::GetPixel(screen, x, y);
            found = GetRValue(c) > 220 && GetGValue(c) > 150 && GetGValue(c) < 215 && GetBValue(c) < 60;
        }
    ::ReleaseDC(nullptr, screen);
    return found;
}

// The sizes of the pictures an .ico file holds (its directory; 0 in a size byte means 256).
std::vector<int> ico_sizes(const std::string& ico) {
    std::vector<int> sizes;
    if (ico.size() < 6) return sizes;
    int count = static_cast<unsigned char>(ico[4]) | static_cast<unsigned char>(ico[5]) << 8;
    for (int i = 0; i < count && 6 + 16 * (i + 1) <= static_cast<int>(ico.size()); ++i) {
        int width = static_cast<unsigned char>(ico[6 + 16 * i]);
        sizes.push_back(width == 0 ? 256 : width);
    }
    return sizes;
}

const std::wstring source_folder = to_wide(VELLUMRY_SOURCE_FOLDER);

} // namespace

// ---- the tests ----

TEST_F(Program, StartsFromAFolderWithAChineseNameShowsItsWindowAndMakesItsFiles) {
    // Started from another working folder, as a shortcut or the Run key starts it.
    Scratch elsewhere(L"elsewhere");
    ProgramRun p(exe, {L"--no-background"}, elsewhere.path());
    ASSERT_TRUE(p.started()) << from_wide(exe);
    HWND main_window = p.shown_window(L"Vellumry工具");
    ASSERT_NE(main_window, nullptr) << p.report();
    EXPECT_EQ(::GetAncestor(main_window, GA_ROOT), main_window) << "the captioned window is a top-level frame";

    // While it runs it holds the single-instance lock in the user's temporary folder.
    const std::wstring lock = temp_folder() + L"\\" + to_wide(shell::lock_file_name(from_wide(exe)));
    EXPECT_TRUE(exists(lock)) << from_wide(lock);

    // config.ini beside the program, begun with the header, in CR LF lines; nothing in the working folder.
    std::string config;
    EXPECT_TRUE(eventually([&] { return !(config = read_file(path(L"config.ini"))).empty(); })) << p.report();
    EXPECT_EQ(config.rfind("###Vellumry工具專用設定檔###\r\n", 0), 0u) << config;
    EXPECT_NE(config.find("# ======================================\r\n"), std::string::npos) << config;
    EXPECT_EQ(std::count(config.begin(), config.end(), '\n'), std::count(config.begin(), config.end(), '\r'));
    EXPECT_TRUE(names_in(elsewhere.path()).empty());

    // The assets unpacked from build/assets_info.json are the program's own files, byte for byte.
    std::vector<std::wstring> sources = names_in(source_folder + L"\\assets");
    ASSERT_FALSE(sources.empty()) << from_wide(source_folder);
    EXPECT_EQ(names_in(path(L"assets")), sources);
    for (const std::wstring& name : sources)
        EXPECT_TRUE(read_file(path(L"assets\\" + name)) == read_file(source_folder + L"\\assets\\" + name))
            << from_wide(name);

    // The caption shows the program's icon (its amber square) at its left end.
    RECT frame{};
    ASSERT_TRUE(::GetWindowRect(main_window, &frame));
    const int caption = ::GetSystemMetrics(SM_CYCAPTION) + ::GetSystemMetrics(SM_CYFRAME) + 4;
    const RECT corner{frame.left, frame.top, frame.left + caption, frame.top + caption};
    EXPECT_TRUE(eventually([&] { return shows_amber(main_window, corner) == true; }));

    // The close button ends a run without the background service, in order: status 0, the lock gone.
    ::PostMessageW(main_window, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.wait(), std::optional<DWORD>(0)) << p.report();
    EXPECT_FALSE(exists(lock));
    EXPECT_NE(p.out().find("[資源解碼器]所有檔案已解碼並儲存至工具根目錄的assets檔案夾!\n"), std::string::npos) << p.out();
    EXPECT_NE(p.out().find("[info]主版面加載中...\n"), std::string::npos) << p.out();
    EXPECT_EQ(p.err(), "");
}

TEST_F(Program, ItsMainWindowLiesInTheWorkArea) {
    ProgramRun p(exe, {L"--no-background"}, folder);
    HWND main_window = p.shown_window(L"Vellumry工具");
    ASSERT_NE(main_window, nullptr) << p.report();
    RECT area{};
    ASSERT_TRUE(::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
    // The whole frame, caption and borders included, and Tk's window inside it with the tool bar at
    // its bottom.
    HWND tk_window = ::GetWindow(main_window, GW_CHILD);
    ASSERT_NE(tk_window, nullptr);
    // Measured once Tk has laid the window out (it is mapped before its first layout).
    RECT frame{}, inside{};
    EXPECT_TRUE(eventually([&] {
        return ::GetWindowRect(main_window, &frame) && ::GetWindowRect(tk_window, &inside) &&
               inside.bottom - inside.top > 400;
    })) << "the main window keeps its size";
    auto text = [](const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    };
    SCOPED_TRACE("work area " + text(area) + ", frame " + text(frame) + ", Tk's window " + text(inside));
    EXPECT_GE(frame.left, area.left);
    EXPECT_GE(frame.top, area.top);
    EXPECT_LE(frame.right, area.right);
    EXPECT_LE(frame.bottom, area.bottom);
    EXPECT_GE(inside.left, frame.left);
    EXPECT_GE(inside.top, frame.top);
    EXPECT_LE(inside.right, frame.right);
    EXPECT_LE(inside.bottom, frame.bottom);
    ::PostMessageW(main_window, WM_CLOSE, 0, 0);
    EXPECT_EQ(p.wait(), std::optional<DWORD>(0)) << p.report();
    EXPECT_EQ(p.err(), "");
}

TEST_F(Program, AScheduledBookOpensAtItsMinute) {
    // The book is a program in a folder whose name holds Chinese characters and blanks: this test
    // program, which then records when and where it was started.
    Scratch shelf(L"書 架");
    const std::wstring book = shelf / L"排程 書.exe";
    ASSERT_TRUE(::CopyFileW(module_path().c_str(), book.c_str(), FALSE));
    const std::wstring record = shelf / L"started.txt";

    // The minute now, or the next one when this one is nearly over (the program takes a few seconds to
    // start under wine).
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    if (now.wSecond >= 35) {
        FILETIME f{};
        ::SystemTimeToFileTime(&now, &f);
        ULARGE_INTEGER t{{f.dwLowDateTime, f.dwHighDateTime}};
        t.QuadPart += 60ULL * 10000000ULL;
        f = {t.LowPart, t.HighPart};
        ::FileTimeToSystemTime(&f, &now);
    }
    const std::string minute = minute_text(now);
    write_file(path(L"config.ini"), "Add>{排程 書}~{" + from_wide(book) + "}\r\nAutoOpen>[排程 書]~[FORMAT-B=" + minute + "]\r\n");

    ProgramRun p(exe, {}, folder, L"book|" + record);
    ASSERT_TRUE(listening(p)) << p.report();
    ASSERT_TRUE(eventually([&] { return !read_file(record).empty(); }, 120000)) << p.report();
    // Started once, in its minute, in the program's folder.
    EXPECT_EQ(read_file(record), minute + "|" + from_wide(folder) + "\n");
    EXPECT_NE(p.out().find("執行 排程 書 (指定時間)\n"), std::string::npos) << p.out();
    EXPECT_NE(p.out().find("[OpenBook]Exec info : " + from_wide(book) + "\n"), std::string::npos) << p.out();
    stop_by_loopback(p);
    EXPECT_EQ(p.err(), "");
}

TEST_F(Program, ASecondStartHandsOffToTheRunningCopy) {
    // A second start hands off whatever its switches: they are never read.
    const std::vector<std::vector<std::wstring>> second_starts = {{}, {L"--help"}, {L"--background"}};
    for (const std::vector<std::wstring>& args : second_starts) {
        SCOPED_TRACE("second start with " + std::to_string(args.size()) + " switch(es)" +
                     (args.empty() ? "" : ": " + from_wide(args[0])));
        // The running copy, its window hidden until someone asks for it.
        ProgramRun first(exe, {L"--background"}, folder);
        ASSERT_TRUE(listening(first)) << first.report();
        EXPECT_EQ(first.shown_window(L"Vellumry工具", 0), nullptr) << first.report();

        // It ends at once: a second start that shows a box instead would wait for the user.
        ProgramRun second(exe, args, folder);
        ASSERT_EQ(second.wait(30000), std::optional<DWORD>(0)) << second.report();
        EXPECT_EQ(second.out(), "來自Vellumry網連的回應: Show window success!\n") << second.report();
        EXPECT_EQ(second.err(), "");
        // The first copy shows its main window.
        EXPECT_NE(first.shown_window(L"Vellumry工具"), nullptr) << first.report();
        stop_by_loopback(first);
        EXPECT_EQ(first.err(), "");
    }
}

TEST_F(Program, ABackgroundStartShowsItsTrayIconASecondStartShowsItAndStopEndsIt) {
    // Wine draws the notification area's icons in a window of its own on a screen without a desktop.
    auto tray_window = [] {
        HWND tray = ::FindWindowW(nullptr, L"Wine System Tray");
        return tray && ::IsWindowVisible(tray) ? tray : nullptr;
    };
    // Whether the tray shows the program's icon (nothing while other windows cover it).
    auto tray_shows_the_icon = [&]() -> std::optional<bool> {
        HWND tray = tray_window();
        RECT r{};
        if (!tray || !::GetWindowRect(tray, &r)) return false;
        return shows_amber(tray, r);
    };
    auto icon_shown = [&] { return tray_shows_the_icon() == true; };
    auto no_icon = [&] { return tray_shows_the_icon() == false; };
    ASSERT_TRUE(eventually(no_icon, 30000)) << "an icon of another program's run is still in the tray";

    ProgramRun first(exe, {L"--background"}, folder);
    ASSERT_TRUE(listening(first)) << first.report();
    EXPECT_TRUE(eventually(icon_shown, 30000)) << "no icon in the tray" << first.report();
    EXPECT_EQ(first.shown_window(L"Vellumry工具", 0), nullptr) << "the main window stays hidden" << first.report();

    ProgramRun second(exe, {}, folder);
    ASSERT_EQ(second.wait(30000), std::optional<DWORD>(0)) << second.report();
    EXPECT_EQ(second.out(), "來自Vellumry網連的回應: Show window success!\n") << second.report();
    EXPECT_NE(first.shown_window(L"Vellumry工具"), nullptr) << first.report();

    stop_by_loopback(first);
    EXPECT_EQ(first.err(), "");
    // No dead icon stays behind.
    EXPECT_TRUE(eventually(no_icon, 30000));
}

TEST_F(Program, IsAWindowsProgramWithItsManifestAndIcon) {
    // A 64-bit program of the GUI subsystem: no console window opens with it.
    std::string image = read_file(exe);
    ASSERT_GT(image.size(), 4096u);
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, image.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    IMAGE_NT_HEADERS64 nt{};
    ASSERT_LT(static_cast<size_t>(dos.e_lfanew) + sizeof nt, image.size());
    std::memcpy(&nt, image.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, IMAGE_NT_SIGNATURE);
    EXPECT_EQ(nt.FileHeader.Machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_GUI);
    // Nothing beside it but Tcl's and Tk's scripts and the packed assets: no DLL.
    EXPECT_EQ(names_in(folder), (std::vector<std::wstring>{L"build", L"lib", L"vellumry.exe"}));
    EXPECT_EQ(names_in(path(L"lib")), (std::vector<std::wstring>{L"tcl8", L"tcl8.6", L"tk8.6"}));
    EXPECT_FALSE(exists(path(L"lib\\tk8.6\\demos")));
    EXPECT_TRUE(exists(path(L"lib\\tcl8\\8.5")) && !names_in(path(L"lib\\tcl8\\8.5")).empty()) << "msgcat";

    // The manifest, as the system reads it when it starts the program.
    HMODULE module = ::LoadLibraryExW(exe.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module, nullptr);
    HRSRC manifest = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    std::string manifest_text(static_cast<const char*>(::LockResource(::LoadResource(module, manifest))),
                              ::SizeofResource(module, manifest));
    EXPECT_EQ(manifest_text, read_file(source_folder + L"\\src\\platform\\windows\\program.manifest"));

    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = exe.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = ::CreateActCtxW(&request);
    ASSERT_NE(context, INVALID_HANDLE_VALUE) << "the system refuses the manifest: " << ::GetLastError();
    struct Setting {
        const wchar_t* space;
        const wchar_t* name;
        const wchar_t* value;
    };
    const Setting settings[] = {
        {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware", L"true"},
        {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware", L"true"},
    };
    for (const Setting& s : settings) {
        wchar_t value[64] = {};
        SIZE_T written = 0;
        EXPECT_TRUE(::QueryActCtxSettingsW(0, context, s.space, s.name, value, 64, &written)) << from_wide(s.name);
        EXPECT_EQ(std::wstring(value), s.value) << from_wide(s.name);
    }
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    SIZE_T n = 0;
    ASSERT_TRUE(::QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level, &n));
    EXPECT_EQ(level.RunLevel, ACTCTX_RUN_LEVEL_AS_INVOKER);
    EXPECT_EQ(level.UiAccess, 0u);
    // Every Windows from Vista to 11 named as supported.
    std::vector<char> compatibility(4096);
    ASSERT_TRUE(::QueryActCtxW(0, context, nullptr, CompatibilityInformationInActivationContext, compatibility.data(),
                               compatibility.size(), &n));
    compatibility.resize(n);
    const wchar_t* systems[] = {L"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", L"{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
                                L"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}", L"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
                                L"{e2011457-1546-43c5-a5fe-008deee3d3f0}"};
    for (const wchar_t* system : systems) {
        GUID id{};
        ASSERT_EQ(::CLSIDFromString(system, &id), S_OK);
        bool named = std::search(compatibility.begin(), compatibility.end(), reinterpret_cast<const char*>(&id),
                                 reinterpret_cast<const char*>(&id) + sizeof id) != compatibility.end();
        EXPECT_TRUE(named) << from_wide(system);
    }
    // Under its manifest comctl32.dll is the one of the common controls' version 6 assembly.
    ULONG_PTR cookie = 0;
    ASSERT_TRUE(::ActivateActCtx(context, &cookie));
    ACTCTX_SECTION_KEYED_DATA redirection{};
    redirection.cbSize = sizeof redirection;
    BOOL redirected = ::FindActCtxSectionStringW(0, nullptr, 2 /* ACTCTX_SECTION_DLL_REDIRECTION */, L"comctl32.dll",
                                                 &redirection);
    ASSERT_TRUE(::DeactivateActCtx(0, cookie));
    ASSERT_TRUE(redirected) << "comctl32.dll is not redirected: " << ::GetLastError();
    std::vector<char> assembly(4096);
    DWORD index = redirection.ulAssemblyRosterIndex;
    ASSERT_TRUE(::QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, assembly.data(),
                               assembly.size(), &n));
    const auto* details = reinterpret_cast<const ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(assembly.data());
    std::wstring identity(details->lpAssemblyEncodedAssemblyIdentity,
                          details->ulEncodedAssemblyIdentityLength / sizeof(wchar_t));
    EXPECT_NE(identity.find(L"Microsoft.Windows.Common-Controls"), std::wstring::npos) << from_wide(identity);
    EXPECT_NE(identity.find(L"version=\"6.0."), std::wstring::npos) << from_wide(identity);
    ::ReleaseActCtx(context);

    // One icon group, the program's own, which Explorer shows for the file: each picture of
    // vellumry.ico, pixel for pixel.
    std::vector<std::wstring> groups;
    ::EnumResourceNamesW(
        module, MAKEINTRESOURCEW(14), // RT_GROUP_ICON
        [](HMODULE, LPCWSTR, LPWSTR name, LONG_PTR data) -> BOOL {
            reinterpret_cast<std::vector<std::wstring>*>(data)->push_back(IS_INTRESOURCE(name) ? L"#" : name);
            return TRUE;
        },
        reinterpret_cast<LONG_PTR>(&groups));
    EXPECT_EQ(groups.size(), 1u);
    ::FreeLibrary(module);
    const std::wstring ico = source_folder + L"\\assets\\vellumry.ico";
    std::vector<int> sizes = ico_sizes(read_file(ico));
    ASSERT_FALSE(sizes.empty());
    for (int size : sizes) {
        SCOPED_TRACE(size);
        HICON from_exe = nullptr;
        UINT id = 0;
        ASSERT_EQ(::PrivateExtractIconsW(exe.c_str(), 0, size, size, &from_exe, &id, 1, 0), 1u);
        HICON from_file =
            static_cast<HICON>(::LoadImageW(nullptr, ico.c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE));
        ASSERT_NE(from_file, nullptr);
        EXPECT_EQ(drawn(from_exe, size), drawn(from_file, size));
        ::DestroyIcon(from_exe);
        ::DestroyIcon(from_file);
    }
}
