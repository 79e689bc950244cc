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

// A fresh folder of this test's own in the temporary folder, with every file in it removed at the end.
class Folder {
public:
    explicit Folder(const std::wstring& name) {
        wchar_t temp[MAX_PATH + 1];
        DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
        path_ = std::wstring(temp, n) + L"vellumry-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
        ::CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~Folder() {
        WIN32_FIND_DATAW entry{};
        HANDLE search = ::FindFirstFileW((path_ + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                ::DeleteFileW((path_ + L"\\" + entry.cFileName).c_str());
            } while (::FindNextFileW(search, &entry));
            ::FindClose(search);
        }
        ::RemoveDirectoryW(path_.c_str());
    }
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

} // namespace windows_test
