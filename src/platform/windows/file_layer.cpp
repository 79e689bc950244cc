// The file layer on Windows: regular files read through one handle, writes through a temporary in the
// same folder moved over the file (MoveFileExW, replacing and written through), reparse points (symbolic
// links, junctions) never followed, long paths in the `\\?\` form.
#include <windows.h>

#include "core/error.hpp"
#include "core/io.hpp"
#include "platform/file_names.hpp"
#include "platform/files.hpp"
#include "platform/windows/wide.hpp"

namespace platform::files {
namespace {

using windows::error_text;
using windows::from_wide;
using windows::long_path;

constexpr std::string_view separators = "\\/";

std::string win_text(DWORD code, const std::string& path) { return error_text(code) + ": '" + path + "'"; }

[[noreturn]] void raise_win(DWORD code, const std::string& path) { throw core::Error(win_text(code, path), "OSError"); }

bool is_missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Closes the handle at the end of its scope.
struct Handle {
    HANDLE h = INVALID_HANDLE_VALUE;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    bool valid() const { return h != INVALID_HANDLE_VALUE && h != nullptr; }
    bool close() {
        bool ok = true;
        if (valid()) ok = ::CloseHandle(h) != 0;
        h = INVALID_HANDLE_VALUE;
        return ok;
    }
    HANDLE release() {
        HANDLE out = h;
        h = INVALID_HANDLE_VALUE;
        return out;
    }
};

// What an open handle is.
struct Examined {
    DWORD error = 0;  // the failure of the examination, 0 when it succeeded
    bool regular = false;
    core::FileKind kind = core::FileKind::other; // when not regular
    DWORD attributes = 0;
    std::uint64_t size = 0;
};

Examined examine(HANDLE h) {
    Examined out;
    DWORD type = ::GetFileType(h);
    if (type == FILE_TYPE_PIPE) {
        out.kind = core::FileKind::named_pipe;
        return out;
    }
    if (type == FILE_TYPE_CHAR) {
        out.kind = core::FileKind::character_device;
        return out;
    }
    if (type != FILE_TYPE_DISK) {
        if (DWORD e = ::GetLastError(); type == FILE_TYPE_UNKNOWN && e != NO_ERROR) out.error = e;
        return out;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) ||
        !::GetFileInformationByHandle(h, &info)) {
        out.error = ::GetLastError();
        return out;
    }
    out.attributes = info.dwFileAttributes;
    out.size = static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    if (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        out.kind = core::FileKind::directory;
    } else if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(tag.ReparseTag)) {
        // A symbolic link or a mount point: it names another file. (Other reparse points, such as a
        // cloud file's placeholder, hold their content themselves.)
        out.kind = core::FileKind::symbolic_link;
    } else if (tag.FileAttributes & FILE_ATTRIBUTE_DEVICE) {
        out.kind = core::FileKind::character_device;
    } else {
        out.regular = true;
    }
    return out;
}

// Opens what is at `path` itself (a reparse point not followed) to look at it: nothing when nothing is
// there; raises when it cannot be examined.
std::optional<Examined> examine_path(const std::string& path, const std::string& name) {
    Handle h(::CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
        DWORD e = ::GetLastError();
        if (is_missing(e)) return std::nullopt;
        raise_win(e, name);
    }
    Examined found = examine(h.h);
    if (found.error) raise_win(found.error, name);
    return found;
}

std::string parent_of(const std::string& path) {
    auto slash = path.find_last_of(separators);
    if (slash == std::string::npos) return ".";
    // "C:\config.ini" lies in "C:\", not in "C:" (the drive's current folder).
    if (slash == 0 || path[slash - 1] == ':') return path.substr(0, slash + 1);
    return path.substr(0, slash);
}

std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && separators.find(dir.back()) != std::string_view::npos) return dir + name;
    return dir + "\\" + name;
}

// Whether the process `pid` still runs (or cannot be told apart from one that does).
bool process_alive(std::uint32_t pid) {
    Handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process.valid()) {
        // No such process; any other refusal (another user's process) counts as living.
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    return !::GetExitCodeProcess(process.h, &code) || code == STILL_ACTIVE;
}

} // namespace

RegularFile::RegularFile(const std::string& path, const std::string& name, Links links) : name_(name) {
    // Not inheritable (no security attributes), shared with writers and deleters like a POSIX open.
    DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_BACKUP_SEMANTICS |
                  (links == Links::refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    Handle h(::CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, flags, nullptr));
    if (!h.valid()) {
        DWORD e = ::GetLastError();
        if (is_missing(e)) throw core::MissingFileError(win_text(e, name));
        raise_win(e, name);
    }
    Examined found = examine(h.h);
    if (found.error) raise_win(found.error, name);
    if (!found.regular) throw core::Error(core::not_regular_file_text(found.kind, "'" + name + "'"), "OSError");
    size_ = found.size;
    handle_ = reinterpret_cast<std::intptr_t>(h.release());
}

RegularFile::~RegularFile() { ::CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

void RegularFile::fail(int error) const { raise_win(static_cast<DWORD>(error), name_); }

std::string RegularFile::read_at(std::uint64_t offset, std::size_t length) const {
    std::string bytes(length, '\0');
    std::size_t got = 0;
    while (got < length) {
        OVERLAPPED at{};
        std::uint64_t position = offset + got;
        at.Offset = static_cast<DWORD>(position);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD chunk = length - got > (1u << 30) ? (1u << 30) : static_cast<DWORD>(length - got);
        DWORD n = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + got, chunk, &n, &at)) {
            DWORD e = ::GetLastError();
            if (e == ERROR_HANDLE_EOF) break;
            fail(static_cast<int>(e));
        }
        if (n == 0) break;
        got += n;
    }
    bytes.resize(got);
    return bytes;
}

// Reparse points are not followed (the checks below refuse them), so the path is its own target.
std::string resolve_links(const std::string& path) { return path; }

void replace(const std::string& path, const std::string& target, std::string_view bytes,
             const std::function<void()>& before_move) {
    // The move would put a plain file in the place of whatever is there: never over a folder, a device,
    // or a link (which is not written through).
    std::optional<Examined> old = examine_path(target, path);
    if (old && !old->regular)
        throw core::Error(core::not_regular_file_text(old->kind, shown_path(path, target)), "OSError");
    // The move would replace a file its owner made read-only.
    if (old && (old->attributes & FILE_ATTRIBUTE_READONLY)) raise_win(ERROR_ACCESS_DENIED, path);

    std::string temp;
    Handle file;
    for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
        temp = temporary_name(target, separators, static_cast<std::uint32_t>(::GetCurrentProcessId()));
        // Shared with no one while it is written; the folder's permissions are inherited as for any new
        // file of the folder.
        file.h = ::CreateFileW(long_path(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (!file.valid()) {
            DWORD e = ::GetLastError();
            if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) raise_win(e, path);
        }
    }
    if (!file.valid()) raise_win(ERROR_FILE_EXISTS, temp);
    try {
        // The old file's own marks (hidden, system, archive) stay with the content.
        constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                               FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (old && (old->attributes & kept)) {
            FILE_BASIC_INFO basic{};
            basic.FileAttributes = old->attributes & kept;
            if (!::SetFileInformationByHandle(file.h, FileBasicInfo, &basic, sizeof basic))
                raise_win(::GetLastError(), path);
        }
        const char* p = bytes.data();
        size_t left = bytes.size();
        while (left > 0) {
            DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD written = 0;
            if (!::WriteFile(file.h, p, chunk, &written, nullptr)) raise_win(::GetLastError(), path);
            p += written;
            left -= written;
        }
        if (!::FlushFileBuffers(file.h)) raise_win(::GetLastError(), path);
        if (!file.close()) raise_win(::GetLastError(), path);
        if (before_move) before_move();
        if (!::MoveFileExW(long_path(temp).c_str(), long_path(target).c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            raise_win(::GetLastError(), path);
    } catch (...) {
        file.close();
        ::DeleteFileW(long_path(temp).c_str());
        throw;
    }
}

void remove(const std::string& path, const std::string& target) {
    std::optional<Examined> found = examine_path(target, path);
    if (found && !found->regular)
        throw core::Error(core::not_regular_file_text(found->kind, shown_path(path, target)), "OSError");
    if (!::DeleteFileW(long_path(target).c_str())) raise_win(::GetLastError(), path);
}

std::vector<StaleTemporary> remove_stale_temporaries(const std::string& path,
                                                     const std::function<void()>& before_remove) {
    std::string target = resolve_links(path);
    std::string dir = parent_of(target);
    std::string prefix = temporary_prefix(target, separators);
    struct Found {
        std::string name;
        DWORD attributes;
    };
    std::vector<Found> names;
    WIN32_FIND_DATAW entry{};
    HANDLE search = ::FindFirstFileExW(long_path(join(dir, "*")).c_str(), FindExInfoBasic, &entry,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search == INVALID_HANDLE_VALUE) raise_win(::GetLastError(), dir);
    do {
        std::string name = from_wide(entry.cFileName);
        if (writer_of(name, prefix)) names.push_back({std::move(name), entry.dwFileAttributes});
    } while (::FindNextFileW(search, &entry));
    DWORD end = ::GetLastError();
    ::FindClose(search);
    if (end != ERROR_NO_MORE_FILES) raise_win(end, dir);

    std::vector<StaleTemporary> tried;
    for (const Found& found : names) {
        std::string shown = join(dir, found.name);
        // Only a plain file can be a temporary of ours. A living writer may still move it into place.
        if (found.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
            continue;
        if (process_alive(*writer_of(found.name, prefix))) continue;
        try {
            if (before_remove) before_remove();
            if (!::DeleteFileW(long_path(shown).c_str())) raise_win(::GetLastError(), shown);
        } catch (const std::exception& e) {
            tried.push_back({shown, e.what()});
            continue;
        }
        tried.push_back({shown, std::nullopt});
    }
    return tried;
}

} // namespace platform::files
