// Files, the working folder and modules on Windows.
#include <windows.h>

#include <string>

#include "core/error.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::error_text;
using windows::long_path;
using windows::to_wide;

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Opens what `path` leads to (links followed) only to look at it; nothing (and the error) when it cannot.
HANDLE open_for_status(const std::string& path) {
    return ::CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Nanoseconds since 1970 of a time the system counts in 100 ns steps since 1601.
std::int64_t unix_nanoseconds(std::int64_t ticks) { return (ticks - 116444736000000000LL) * 100; }

} // namespace

bool path_exists(const std::string& path) {
    HANDLE h = open_for_status(path);
    if (h == INVALID_HANDLE_VALUE) return !is_missing(::GetLastError()); // held or refused: still there
    ::CloseHandle(h);
    return true;
}

bool anything_at(const std::string& path) {
    if (::GetFileAttributesW(long_path(path).c_str()) != INVALID_FILE_ATTRIBUTES) return true;
    return !is_missing(::GetLastError());
}

void change_directory(const std::string& path) {
    if (!::SetCurrentDirectoryW(to_wide(path).c_str()))
        throw core::Error("cannot enter the folder '" + path + "': " + error_text(::GetLastError()), "OSError");
}

FileStatus file_status(const std::string& path) {
    HANDLE h = open_for_status(path);
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO basic{};
    DWORD e = 0;
    if (h != INVALID_HANDLE_VALUE) {
        // A device or a named pipe has no file information to give (the null device refuses the asking
        // with ERROR_INVALID_PARAMETER): it is there, and no regular file.
        DWORD kind = ::GetFileType(h);
        if (kind == FILE_TYPE_CHAR || kind == FILE_TYPE_PIPE) {
            ::CloseHandle(h);
            return FileStatus{};
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        e = ::GetLastError();
    } else {
        if (!::GetFileInformationByHandle(h, &info) ||
            !::GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic))
            e = ::GetLastError();
    }
    DWORD type = h == INVALID_HANDLE_VALUE ? FILE_TYPE_UNKNOWN : ::GetFileType(h);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (e != 0) {
        std::string text = error_text(e) + ": '" + path + "'";
        if (is_missing(e)) throw core::MissingFileError(text);
        throw core::Error(text, "OSError");
    }
    FileStatus status;
    status.regular = type == FILE_TYPE_DISK &&
                     !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
    status.device = info.dwVolumeSerialNumber;
    status.inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    status.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    status.modified_ns = unix_nanoseconds(basic.LastWriteTime.QuadPart);
    status.changed_ns = unix_nanoseconds(basic.ChangeTime.QuadPart);
    return status;
}

// Windows starts programs by their extension (.exe .com .bat .cmd), which the layer above checks
// itself: no file is a program by its content alone.
bool is_native_program(const std::string&) { return false; }

void* load_module_beside_executable(const std::string& file_name, std::string* error) {
    std::wstring exe(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
        if (n == 0) {
            if (error) *error = error_text(::GetLastError());
            return nullptr;
        }
        if (n < exe.size()) {
            exe.resize(n);
            break;
        }
        exe.resize(exe.size() * 2);
    }
    std::wstring path = exe.substr(0, exe.find_last_of(L"\\/") + 1) + to_wide(file_name);
    // Its own dependencies are looked for beside it, not in the working folder.
    HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module && error) *error = error_text(::GetLastError());
    return reinterpret_cast<void*>(module);
}

void* module_symbol(void* module, const char* symbol) {
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), symbol));
}

} // namespace platform
