// The start of the process on Windows: its identity on the taskbar, the standard streams a GUI program
// lacks, its own path, the user's temporary folder and the path joins.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "core/error.hpp"
#include "platform/launcher.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {

using windows::error_text;
using windows::from_wide;
using windows::to_wide;

void set_app_identity(std::string_view id) {
    // Looked up at run time: a Shell32 without it (older systems, some wine versions) is no failure.
    HMODULE shell = ::GetModuleHandleW(L"shell32.dll");
    if (!shell) shell = ::LoadLibraryW(L"shell32.dll");
    if (!shell) return;
    using SetId = HRESULT(WINAPI*)(PCWSTR);
    auto set = reinterpret_cast<SetId>(
        reinterpret_cast<void*>(::GetProcAddress(shell, "SetCurrentProcessExplicitAppUserModelID")));
    if (set) set(to_wide(id).c_str());
}

void ensure_standard_streams() {
    // A GUI-subsystem process starts without them: the C runtime's streams and the process's standard
    // handles go to the null device, so output written before any console exists goes nowhere harmful.
    struct Stream {
        std::FILE* file;
        const wchar_t* mode;
        DWORD id;
    };
    const Stream streams[] = {{stdin, L"r", STD_INPUT_HANDLE}, {stdout, L"w", STD_OUTPUT_HANDLE},
                              {stderr, L"w", STD_ERROR_HANDLE}};
    for (const Stream& s : streams) {
        int fd = ::_fileno(s.file);
        if (fd < 0 || ::_get_osfhandle(fd) < 0) {
            if (!::_wfreopen(L"NUL", s.mode, s.file)) continue;
            fd = ::_fileno(s.file);
        }
        HANDLE current = ::GetStdHandle(s.id);
        if (current == nullptr || current == INVALID_HANDLE_VALUE)
            ::SetStdHandle(s.id, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    }
    remember_standard_streams();
    remember_environment();
}

std::string executable_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) throw core::Error("cannot read the program's path: " + error_text(::GetLastError()), "OSError");
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    // The `\\?\` form never reaches a shown or stored path.
    if (path.rfind(LR"(\\?\UNC\)", 0) == 0) path = LR"(\\)" + path.substr(8);
    else if (path.rfind(LR"(\\?\)", 0) == 0) path = path.substr(4);
    return from_wide(path);
}

std::string program_folder() {
    std::string path = executable_path();
    size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return path;
    // "C:\vellumry.exe" lies in "C:\", not in "C:" (the drive's working folder).
    if (cut == 2 && path[1] == ':') return path.substr(0, 3);
    return path.substr(0, cut);
}

std::string carried_folder(std::string_view relative) {
    std::string inside(relative);
    for (char& c : inside)
        if (c == '/') c = '\\';
    std::string path = join_path(program_folder(), inside);
    DWORD attributes = ::GetFileAttributesW(to_wide(path).c_str());
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    return folder ? path : std::string();
}

std::string temp_dir() {
    // The user's own temporary folder (%TEMP%, inside the profile: no other user writes there).
    wchar_t buffer[MAX_PATH + 2];
    DWORD n = ::GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1)
        throw core::Error("cannot find the temporary folder: " + error_text(n == 0 ? ::GetLastError() : ERROR_BUFFER_OVERFLOW),
                          "OSError");
    std::wstring path(buffer, n);
    // Without its closing backslash, but for a drive's root ("C:\").
    if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return from_wide(path);
}

std::string join_path(const std::string& a, const std::string& b) {
    // An absolute `b` (a drive, "\folder", "\\server\share") stands by itself.
    bool drive = b.size() >= 2 && b[1] == ':';
    if (drive || (!b.empty() && (b[0] == '\\' || b[0] == '/'))) return b;
    if (a.empty() || a.back() == '\\' || a.back() == '/' || a.back() == ':') return a + b;
    return a + "\\" + b;
}

} // namespace platform
