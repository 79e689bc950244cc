#pragma once
// What the Windows side's tests share: the test program's own path, whole files written and read
// through Win32, waiting for a file another process writes, and a folder of the test's own.
#include <windows.h>

#include <string>

namespace windows_test {

inline std::wstring self_path() {
    wchar_t self[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    return std::wstring(self, n);
}

inline bool exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Writes `text` whole under `path` (through a temporary, so a reader never sees half of it).
inline void write_file(const std::wstring& path, const std::string& text) {
    std::wstring temporary = path + L".part";
    HANDLE h = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    ::WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::CloseHandle(h);
    ::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

inline std::string read_file(const std::wstring& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[1 << 16];
    DWORD n = 0;
    while (::ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    ::CloseHandle(h);
    return text;
}

// Waits for the file a helper writes when it is ready: its outcome, not a time, is what tests check
// (the bound only ends a test whose helper never started).
inline bool wait_for_file(const std::wstring& path) {
    for (int i = 0; i < 6000 && !exists(path); ++i) ::Sleep(10);
    return exists(path);
}

// Removes the folder tree at `path`.
inline void remove_tree(const std::wstring& path) {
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
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

// The role the test program plays when a test starts it (VELLUMRY_TEST_ROLE, "role|argument"); the
// variable is taken out of the environment so that what the role starts plays no role. Empty when the
// program runs as the tests.
inline std::wstring take_role(std::wstring& arg) {
    const wchar_t* role_text = ::_wgetenv(L"VELLUMRY_TEST_ROLE");
    if (!role_text) return {};
    std::wstring role = role_text;
    if (size_t bar = role.find(L'|'); bar != std::wstring::npos) {
        arg = role.substr(bar + 1);
        role.resize(bar);
    }
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
    return role;
}

// Starts the test program itself in `role` with `arg` (what take_role reads); its process (handle and
// id, the thread's handle closed), empty when it could not start. A `silent` one gets no standard
// streams: under wine a child holds its parent's standard output open otherwise (the test runner's
// pipe, which the runner reads to its end).
inline PROCESS_INFORMATION start_self(const std::wstring& role, const std::wstring& arg, bool silent = false) {
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", (role + L"|" + arg).c_str());
    std::wstring self = self_path(), line = L"\"" + self + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (silent) startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION child{};
    if (!::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                          &startup, &child))
        child = {};
    ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
    if (child.hThread) ::CloseHandle(child.hThread);
    child.hThread = nullptr;
    return child;
}

// The exit code of `process` once it has ended; its handle is closed.
inline DWORD exit_code_of(HANDLE process) {
    ::WaitForSingleObject(process, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(process, &code);
    ::CloseHandle(process);
    return code;
}

} // namespace windows_test
