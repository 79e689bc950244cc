// The UTF-8/UTF-16 boundary and long paths on Windows.
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <climits>

namespace platform::windows {

// An empty input returns early because the system call treats a length of 0 as an error. An input
// longer than an int can count also gives an empty string.
std::wstring to_wide(std::string_view utf8) {
    if (utf8.empty()) return {};
    if (utf8.size() > static_cast<size_t>(INT_MAX)) return {};
    int size = static_cast<int>(utf8.size());
    // The first call only measures. The length is passed explicitly, so no terminator is counted
    // and a NUL inside the text is kept.
    int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), n);
    return wide;
}

std::string from_wide(std::wstring_view utf16) {
    if (utf16.empty()) return {};
    if (utf16.size() > static_cast<size_t>(INT_MAX)) return {};
    int size = static_cast<int>(utf16.size());
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::wstring long_path(const std::string& utf8_path) {
    std::wstring path = to_wide(utf8_path);
    if (path.rfind(LR"(\\?\)", 0) == 0) return path;
    // GetFullPathNameW makes the path absolute, turns slashes into backslashes and takes out "." and
    // ".." (which the `\\?\` form passes to the file system as they are).
    DWORD n = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    n = ::GetFullPathNameW(path.c_str(), n, full.data(), nullptr);
    // On success the count leaves out the terminator, so it is below the buffer's size. A count at
    // or above it means the path grew between the two calls, for instance after a change of the
    // current directory.
    if (n == 0 || n >= full.size()) return path;
    full.resize(n);
    if (full.rfind(LR"(\\.\)", 0) == 0) return full; // a device: no long form
    // `\\server\share` loses its two backslashes and becomes `\\?\UNC\server\share`. The device
    // test must come first, since `\\.\` also begins with two backslashes.
    if (full.rfind(LR"(\\)", 0) == 0) return LR"(\\?\UNC\)" + full.substr(2);
    return LR"(\\?\)" + full;
}

std::string error_text(unsigned long code) {
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system stores its own buffer's address in `text`, which LocalFree
    // must release.
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", n);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    if (message.empty()) message = L"unknown error";
    return "[WinError " + std::to_string(code) + "] " + from_wide(message);
}

} // namespace platform::windows
