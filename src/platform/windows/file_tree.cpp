// Walking and copying folder trees on Windows. Every entry is opened relative to its folder's handle
// (NtCreateFile with a root directory), so no path grows with the depth, MAX_PATH never applies, and no
// link is followed halfway down. Folders are listed through FileIdBothDirectoryInfo; an entry's identity
// is its volume's serial number and its file index. A copy goes into a hidden temporary of the
// destination folder, renamed into place through the folder's handle.
#include <windows.h>
#include <winioctl.h>
#include <winternl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <mutex>
#include <shared_mutex>

#include "platform/windows/file_tree.hpp"
#include "platform/windows/wide.hpp"

// Not declared by mingw-w64's winternl.h; exported by ntdll on every Windows and by wine's.
extern "C" NTSTATUS NTAPI NtQueryDirectoryFile(HANDLE file, HANDLE event, PVOID apc_routine, PVOID apc_context,
                                               PIO_STATUS_BLOCK io, PVOID buffer, ULONG length,
                                               FILE_INFORMATION_CLASS information_class, BOOLEAN single_entry,
                                               PUNICODE_STRING file_name, BOOLEAN restart_scan);

namespace platform::tree {
namespace {

using windows::from_wide;
using windows::long_path;
using windows::to_wide;

// ---- faults (tests) ----

std::atomic<bool> fault_set{false};
std::shared_mutex fault_mutex;
Fault fault_fn;

int injected(Op op, std::string_view path) {
    if (!fault_set.load(std::memory_order_acquire)) return 0;
    std::shared_lock lock(fault_mutex);
    return fault_fn ? fault_fn(op, path) : 0;
}

// ---- errors ----

// A system error without a counterpart among the C runtime's numbers travels as this base plus its
// code, and error_text names it as the system does.
constexpr int win_error_base = 1 << 24;

// The NT statuses that say more than the Win32 error they map to.
constexpr NTSTATUS status_no_more_files = static_cast<NTSTATUS>(0x80000006L);
constexpr NTSTATUS status_no_such_file = static_cast<NTSTATUS>(0xC000000FL);
constexpr NTSTATUS status_file_is_a_directory = static_cast<NTSTATUS>(0xC00000BAL);
constexpr NTSTATUS status_not_a_directory = static_cast<NTSTATUS>(0xC0000103L);

constexpr ULONG share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

CopyResult failed(int e, const std::string& path) { return {CopyStatus::failed, e, error_text(e, path)}; }

CopyResult same_file(const std::string& src_path, const std::string& shown) {
    return {CopyStatus::failed, 0, "'" + src_path + "' and '" + shown + "' are the same file"};
}

int from_status(NTSTATUS status) {
    if (status == status_file_is_a_directory) return EISDIR;
    if (status == status_not_a_directory) return ENOTDIR;
    if (status == status_no_more_files || status == status_no_such_file) return ENOENT;
    return errno_of_win32(::RtlNtStatusToDosError(status));
}

int last_error() { return errno_of_win32(::GetLastError()); }

// ---- handles ----

// Closes the handle at the end of its scope.
struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE handle) : h(handle) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { close(); }
    bool valid() const { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    void close() {
        if (valid()) ::CloseHandle(h);
        h = nullptr;
    }
    HANDLE release() {
        HANDLE out = h;
        h = nullptr;
        return out;
    }
};

HANDLE handle_of(const Dir& dir) { return reinterpret_cast<HANDLE>(dir.native()); }

// A name of one entry of a folder, for the system: no separator in it, and not empty (which would name
// the folder itself).
int entry_name(const std::string& name, std::wstring& out) {
    if (name.empty()) return ENOENT;
    if (name.find_first_of("\\/") != std::string::npos) return EINVAL;
    out = to_wide(name);
    if (out.size() * sizeof(wchar_t) > USHRT_MAX) return ENAMETOOLONG;
    return 0;
}

// Opens `name` in the folder `root` (not inheritable, the name's case ignored as Win32 ignores it).
NTSTATUS open_at(HANDLE root, const std::wstring& name, ACCESS_MASK access, ULONG share, ULONG disposition,
                 ULONG options, ULONG attributes, Handle& out) {
    UNICODE_STRING text;
    text.Buffer = const_cast<PWSTR>(name.c_str());
    text.Length = text.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    OBJECT_ATTRIBUTES object;
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, root, nullptr);
    IO_STATUS_BLOCK io{};
    HANDLE h = nullptr;
    NTSTATUS status = ::NtCreateFile(&h, access | SYNCHRONIZE, &object, &io, nullptr, attributes, share, disposition,
                                     options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (NT_SUCCESS(status)) out.h = h;
    return status;
}

// ---- what an entry is ----

bool is_link(DWORD attributes, DWORD tag) {
    // A symbolic link or a junction names another place (other reparse points, such as a cloud file's
    // placeholder, hold their content themselves). Under wine a host's link to a folder is a reparse
    // point without a tag.
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) && (tag == 0 || IsReparseTagNameSurrogate(tag));
}

Type type_of(DWORD attributes, DWORD tag) {
    if (is_link(attributes, tag)) return Type::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Type::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return Type::device;
    return Type::file;
}

// The permission bits the read-only attribute gives, as a POSIX mode shows them.
std::uint32_t mode_of(DWORD attributes) { return (attributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666; }

// What an open handle is.
struct Examined {
    Type type = Type::unknown;
    DWORD attributes = 0;
    DWORD tag = 0;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
};

int examine(HANDLE h, Examined& out) {
    DWORD kind = ::GetFileType(h);
    if (kind == FILE_TYPE_UNKNOWN && ::GetLastError() != NO_ERROR) return last_error();
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (kind == FILE_TYPE_DISK) {
        if (!::GetFileInformationByHandle(h, &info) ||
            !::GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
            return last_error();
    }
    out.attributes = info.dwFileAttributes;
    out.tag = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? tag.ReparseTag : 0;
    out.device = info.dwVolumeSerialNumber;
    out.inode = static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow;
    out.size = static_cast<std::int64_t>(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow);
    // A named pipe or a console (a host's FIFO or device under wine) is no file of the disk.
    if (kind == FILE_TYPE_PIPE) out.type = Type::fifo;
    else if (kind == FILE_TYPE_CHAR) out.type = Type::device;
    else if (kind != FILE_TYPE_DISK) out.type = Type::unknown;
    else out.type = type_of(info.dwFileAttributes, out.tag);
    return 0;
}

Info info_of(const Examined& e) {
    Info out;
    out.type = e.type;
    out.device = e.device;
    out.inode = e.inode;
    out.mode = mode_of(e.attributes);
    out.size = e.size;
    return out;
}

// The attributes and reparse tag of `name` as the listing of `folder` shows them: the entry itself,
// whatever it names. Under wine this is the only view in which a host's link to a folder shows as a
// link (opened, it is the folder). A handle of its own, so that no other call on the folder's handle
// meets this query's scan.
int listed_entry(HANDLE folder, const std::wstring& name, DWORD& attributes, DWORD& tag) {
    Handle scan(::ReOpenFile(folder, FILE_LIST_DIRECTORY | SYNCHRONIZE, share_all, FILE_FLAG_BACKUP_SEMANTICS));
    if (!scan.valid()) return last_error();
    UNICODE_STRING mask;
    mask.Buffer = const_cast<PWSTR>(name.c_str());
    mask.Length = mask.MaximumLength = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    // Room for the record and a name far longer than any file system holds (255 characters).
    alignas(8) unsigned char buffer[sizeof(FILE_ID_BOTH_DIR_INFO) + 4096];
    IO_STATUS_BLOCK io{};
    NTSTATUS status = ::NtQueryDirectoryFile(scan.h, nullptr, nullptr, nullptr, &io, buffer, sizeof buffer,
                                             FileIdBothDirectoryInformation, TRUE, &mask, TRUE);
    if (!NT_SUCCESS(status) || status == status_no_more_files) return from_status(status);
    const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer);
    attributes = entry->FileAttributes;
    // A reparse point's listing carries its tag where the extended attributes' size would be.
    tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry->EaSize : 0;
    return 0;
}

// What `name` in `folder` is, a link in its place not followed: the entry itself opened (a reparse point
// not followed) for its identity, and its listing for a link the handle does not show (wine).
int entry_at(HANDLE folder, const std::wstring& name, Examined& out) {
    Handle h;
    NTSTATUS status = open_at(folder, name, FILE_READ_ATTRIBUTES, share_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT, 0, h);
    if (!NT_SUCCESS(status)) return from_status(status);
    if (int e = examine(h.h, out)) return e;
    if (out.type != Type::link) {
        DWORD attributes = 0, tag = 0;
        if (int e = listed_entry(folder, name, attributes, tag)) return e;
        if (is_link(attributes, tag)) {
            out.type = Type::link;
            out.attributes = attributes;
            out.tag = tag;
        }
    }
    return 0;
}

// ---- the copy ----

// A hidden name for a temporary beside the destination.
std::wstring temporary_name() {
    thread_local std::mt19937_64 random{std::random_device{}()};
    static const wchar_t digits[] = L"0123456789abcdefghijklmnopqrstuvwxyz";
    std::wstring name = L".vellumry-";
    std::uint64_t v = random();
    for (int i = 0; i < 12; ++i, v /= 36) name += digits[v % 36];
    return name + L".tmp";
}

// Creates a new hidden temporary file in `folder`, shared with no one while it is written.
int create_temporary(HANDLE folder, Handle& out) {
    for (int tries = 0; tries < 16; ++tries) {
        NTSTATUS status = open_at(folder, temporary_name(), GENERIC_WRITE | DELETE, 0, FILE_CREATE,
                                  FILE_NON_DIRECTORY_FILE | FILE_SEQUENTIAL_ONLY, FILE_ATTRIBUTE_HIDDEN, out);
        if (NT_SUCCESS(status)) return 0;
        int e = from_status(status);
        if (e != EEXIST) return e;
    }
    return EEXIST;
}

// Gives the file of `h` the name `name` in `folder`, replacing a file or a link there (a link is
// replaced, never written through; a read-only file or a folder there refuses the rename).
int rename_into(HANDLE h, HANDLE folder, const std::wstring& name) {
    const size_t bytes = name.size() * sizeof(wchar_t);
    // Never shorter than the record itself: the system refuses that, as it would a one-letter name.
    const size_t length = std::max(sizeof(FILE_RENAME_INFO), offsetof(FILE_RENAME_INFO, FileName) + bytes);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[length]());
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.get());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = folder;
    rename->FileNameLength = static_cast<DWORD>(bytes);
    std::memcpy(rename->FileName, name.data(), bytes);
    // NtSetInformationFile itself: wine's SetFileInformationByHandle refuses a rename relative to a folder.
    IO_STATUS_BLOCK io{};
    NTSTATUS status = ::NtSetInformationFile(h, &io, rename, static_cast<ULONG>(length), FileRenameInformation);
    return NT_SUCCESS(status) ? 0 : from_status(status);
}

// Removes the file of `h` (a temporary of ours) when its handle closes.
void discard(Handle& h, bool attributes_set) {
    if (!h.valid()) return;
    if (attributes_set) {
        // A read-only file cannot be deleted.
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = FILE_ATTRIBUTE_HIDDEN;
        ::SetFileInformationByHandle(h.h, FileBasicInfo, &basic, sizeof basic);
    }
    FILE_DISPOSITION_INFO disposition{TRUE};
    ::SetFileInformationByHandle(h.h, FileDispositionInfo, &disposition, sizeof disposition);
    h.close();
}

constexpr DWORD buffer_size = 1u << 20;
constexpr std::uint64_t chunk = 8u << 20; // between stop tests

// Copies the rest of `in` into `out`. 0 or an error number (ECANCELED for a stop).
int copy_data(HANDLE in, HANDLE out, const std::stop_token& stop) {
    std::unique_ptr<char[]> buffer(new char[buffer_size]);
    for (;;) {
        if (stop.stop_requested()) return ECANCELED;
        for (std::uint64_t copied = 0; copied < chunk;) {
            DWORD n = 0;
            if (!::ReadFile(in, buffer.get(), buffer_size, &n, nullptr)) {
                DWORD e = ::GetLastError();
                if (e == ERROR_HANDLE_EOF) return 0;
                return errno_of_win32(e);
            }
            if (n == 0) return 0;
            for (DWORD done = 0; done < n;) {
                DWORD w = 0;
                if (!::WriteFile(out, buffer.get() + done, n - done, &w, nullptr)) return last_error();
                done += w;
            }
            copied += n;
        }
    }
}

// The one mark a copy keeps of its source, as POSIX copies keep the permission bits: read-only, so that
// a read-only file stays one. Times and the other attributes are not copied.
constexpr DWORD kept_attributes = FILE_ATTRIBUTE_READONLY;

// ---- links ----

// The reparse data of a symbolic link (ntifs.h's REPARSE_DATA_BUFFER, its symbolic-link part).
struct SymbolicLinkData {
    DWORD tag;
    WORD data_length;
    WORD reserved;
    WORD substitute_offset;
    WORD substitute_length;
    WORD print_offset;
    WORD print_length;
    ULONG flags;
    WCHAR path[1];
};
constexpr ULONG symlink_flag_relative = 1;

// The target of a symbolic link as CreateSymbolicLinkW takes it: a relative target as it stands, an
// absolute one from the NT form ("\??\C:\x") to the `\\?\` form.
int link_target(const unsigned char* data, DWORD size, std::wstring& target) {
    const auto* link = reinterpret_cast<const SymbolicLinkData*>(data);
    const size_t header = offsetof(SymbolicLinkData, path);
    if (size < header || header + link->substitute_offset + link->substitute_length > size) return EINVAL;
    target.assign(reinterpret_cast<const wchar_t*>(data + header + link->substitute_offset),
                  link->substitute_length / sizeof(wchar_t));
    if (link->flags & symlink_flag_relative) return 0;
    if (target.rfind(LR"(\??\)", 0) != 0) return EOPNOTSUPP;
    target[1] = L'\\';
    return 0;
}

// The folder's place, as the system resolves its handle (`\\?\C:\...`), for the one call that takes a path.
int final_path(HANDLE folder, std::wstring& out) {
    std::wstring path(512, L'\0');
    for (;;) {
        DWORD n = ::GetFinalPathNameByHandleW(folder, path.data(), static_cast<DWORD>(path.size()), FILE_NAME_NORMALIZED);
        if (n == 0) return last_error();
        if (n < path.size()) {
            path.resize(n);
            out = path;
            return 0;
        }
        path.resize(n + 1);
    }
}

// The parent of a full path in the `\\?\` form, or empty at a drive's root or a share's.
std::wstring parent_of(const std::wstring& full) {
    size_t root = 0;
    if (full.rfind(LR"(\\?\UNC\)", 0) == 0) {
        // \\?\UNC\server\share
        size_t server = full.find(L'\\', 8);
        root = server == std::wstring::npos ? full.size() : full.find(L'\\', server + 1);
        if (root == std::wstring::npos) root = full.size();
    } else if (full.rfind(LR"(\\?\)", 0) == 0) {
        // \\?\C:
        root = full.find(L'\\', 4);
        if (root == std::wstring::npos) root = full.size();
    }
    size_t end = full.size();
    while (end > root + 1 && full[end - 1] == L'\\') --end;
    size_t cut = full.rfind(L'\\', end - 1);
    if (cut == std::wstring::npos || cut < root || end <= root + 1) return {};
    return full.substr(0, cut == root ? cut + 1 : cut);
}

// Whether `path` (a full `\\?\` path) is a folder, links followed: 0 with the answer in `folder`, or
// the error of looking.
int folder_at(const std::wstring& path, bool& folder) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return last_error();
    folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    if (folder && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link to a folder: what it leads to.
        Handle h(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS, nullptr));
        if (!h.valid()) return last_error();
        Examined e;
        if (int error = examine(h.h, e)) return error;
        folder = e.type == Type::folder;
    }
    return 0;
}

} // namespace

int errno_of_win32(unsigned long code) {
    switch (code) {
    case ERROR_SUCCESS: return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DELETE_PENDING: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
    case ERROR_WRITE_PROTECT: return EROFS;
    case ERROR_PRIVILEGE_NOT_HELD: return EPERM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
    case ERROR_INVALID_HANDLE: return EBADF;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NOT_A_REPARSE_POINT: return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_CANT_RESOLVE_FILENAME: return ELOOP;
    case ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
    case ERROR_BUSY: return EBUSY;
    case ERROR_OPERATION_ABORTED:
    case ERROR_CANCELLED: return ECANCELED;
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_CRC:
    case ERROR_IO_DEVICE: return EIO;
    default: return code < static_cast<unsigned long>(INT_MAX - win_error_base) ? win_error_base + static_cast<int>(code) : EIO;
    }
}

Dir::~Dir() { close(); }

Dir& Dir::operator=(Dir&& other) noexcept {
    if (this != &other) {
        close();
        native_ = other.native_;
        other.native_ = none;
    }
    return *this;
}

void Dir::close() {
    if (valid()) ::CloseHandle(handle_of(*this));
    native_ = none;
}

std::string join_path(std::string_view folder, std::string_view name) { return windows_join_path(folder, name); }

std::string_view file_name_of(std::string_view path) { return windows_file_name_of(path); }

std::string error_text(int error, const std::string& path) {
    std::string text;
    if (error >= win_error_base) {
        text = windows::error_text(static_cast<unsigned long>(error - win_error_base));
    } else {
        // The texts Linux gives, where the C runtime has none of its own (or a poorer one).
        const char* message = nullptr;
        switch (error) {
        case EIO: message = "Input/output error"; break;
        case ELOOP: message = "Too many levels of symbolic links"; break;
        case EOPNOTSUPP: message = "Operation not supported"; break;
        case ECANCELED: message = "Operation canceled"; break;
        case ENOTEMPTY: message = "Directory not empty"; break;
        case ENAMETOOLONG: message = "File name too long"; break;
        case EXDEV: message = "Invalid cross-device link"; break;
        case EBUSY: message = "Device or resource busy"; break;
        case ENOMEM: message = "Cannot allocate memory"; break;
        default: message = std::strerror(error);
        }
        text = "[Errno " + std::to_string(error) + "] " + message;
    }
    if (!path.empty()) text += ": '" + path + "'";
    return text;
}

int open_dir(const std::string& path, Dir& out) {
    if (int e = injected(Op::open_dir, path)) return e;
    // Not inheritable; links on the way followed (a chosen folder may be one).
    Handle h(::CreateFileW(long_path(path).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                           share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) return last_error();
    Examined e;
    if (int error = examine(h.h, e)) return error;
    if (e.type != Type::folder) return ENOTDIR;
    out = Dir(reinterpret_cast<Dir::Native>(h.release()));
    return 0;
}

int open_dir_at(const Dir& parent, const std::string& name, bool follow, Dir& out, const std::string& path) {
    if (int e = injected(Op::open_dir, path)) return e;
    std::wstring wide;
    if (int e = entry_name(name, wide)) return e;
    Handle h;
    NTSTATUS status = open_at(handle_of(parent), wide, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES,
                              share_all, FILE_OPEN, FILE_DIRECTORY_FILE | (follow ? 0 : FILE_OPEN_REPARSE_POINT), 0, h);
    if (!NT_SUCCESS(status)) return from_status(status);
    if (!follow) {
        // A link in its place is refused as O_NOFOLLOW refuses it, also where wine opened it through.
        Examined e;
        if (int error = examine(h.h, e)) return error;
        if (e.type == Type::link) return ELOOP;
        DWORD attributes = 0, tag = 0;
        if (int error = listed_entry(handle_of(parent), wide, attributes, tag)) return error;
        if (is_link(attributes, tag)) return ELOOP;
        if (e.attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
            // A folder that holds its content through a filter (a cloud folder's placeholder) is listed
            // through it, not as its raw reparse point.
            h.close();
            status = open_at(handle_of(parent), wide, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, share_all,
                             FILE_OPEN, FILE_DIRECTORY_FILE, 0, h);
            if (!NT_SUCCESS(status)) return from_status(status);
        }
    }
    out = Dir(reinterpret_cast<Dir::Native>(h.release()));
    return 0;
}

int list_dir(const Dir& dir, std::vector<Entry>& out, const std::string& path) {
    out.clear();
    if (int e = injected(Op::list_dir, path)) return e;
    std::unique_ptr<std::uint64_t[]> buffer(new std::uint64_t[64 * 1024 / sizeof(std::uint64_t)]);
    const DWORD size = 64 * 1024;
    for (bool first = true;; first = false) {
        if (!::GetFileInformationByHandleEx(handle_of(dir), first ? FileIdBothDirectoryRestartInfo : FileIdBothDirectoryInfo,
                                            buffer.get(), size)) {
            DWORD e = ::GetLastError();
            if (e == ERROR_NO_MORE_FILES || (first && e == ERROR_FILE_NOT_FOUND)) return 0;
            return errno_of_win32(e);
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer.get());
        for (size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(bytes + at);
            std::wstring_view name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
            if (name != L"." && name != L"..") {
                DWORD tag = (entry->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? entry->EaSize : 0;
                out.push_back({from_wide(name), type_of(entry->FileAttributes, tag)});
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
}

int stat_at(const Dir& parent, const std::string& name, bool follow, Info& out) {
    if (int e = injected(Op::stat, name)) return e;
    Examined e;
    if (name == ".") {
        if (int error = examine(handle_of(parent), e)) return error;
        out = info_of(e);
        return 0;
    }
    std::wstring wide;
    if (int error = entry_name(name, wide)) return error;
    if (!follow) {
        if (int error = entry_at(handle_of(parent), wide, e)) return error;
        out = info_of(e);
        return 0;
    }
    Handle h;
    NTSTATUS status = open_at(handle_of(parent), wide, FILE_READ_ATTRIBUTES, share_all, FILE_OPEN, 0, 0, h);
    if (!NT_SUCCESS(status)) return from_status(status);
    if (int error = examine(h.h, e)) return error;
    out = info_of(e);
    return 0;
}

int make_dir_at(const Dir& parent, const std::string& name, const std::string& path) {
    if (int e = injected(Op::make_dir, path)) return e;
    std::wstring wide;
    if (int e = entry_name(name, wide)) return e;
    // Whoever may not add to the folder is refused by its access list.
    Handle h;
    NTSTATUS status = open_at(handle_of(parent), wide, FILE_LIST_DIRECTORY, share_all, FILE_CREATE, FILE_DIRECTORY_FILE,
                              FILE_ATTRIBUTE_NORMAL, h);
    return NT_SUCCESS(status) ? 0 : from_status(status);
}

int make_dirs(const std::string& path) {
    if (int e = injected(Op::make_dir, path)) return e;
    if (path.empty()) return ENOENT;
    // The folders that are missing, from the deepest up to the first one there.
    std::vector<std::wstring> missing;
    for (std::wstring at = long_path(path); !at.empty(); at = parent_of(at)) {
        bool folder = false;
        int e = folder_at(at, folder);
        if (e == 0) {
            if (!folder) return EEXIST;
            break;
        }
        // Below a file the system may say either.
        if (e != ENOENT && e != ENOTDIR) return e;
        missing.push_back(at);
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::CreateDirectoryW(it->c_str(), nullptr)) continue;
        DWORD e = ::GetLastError();
        if (e != ERROR_ALREADY_EXISTS) return errno_of_win32(e);
        bool folder = false;
        if (int error = folder_at(*it, folder)) return error;
        if (!folder) return EEXIST;
    }
    return 0;
}

CopyResult copy_file_at(const Dir& src_parent, const std::string& src_name, bool follow_links, const Dir& dst_parent,
                        const std::string& dst_name, const std::stop_token& stop, const std::string& src_path,
                        const std::string& dst_path) {
    if (int e = injected(Op::open_file, src_path)) return failed(e, src_path);
    std::wstring src_wide, dst_wide;
    if (int e = entry_name(src_name, src_wide)) return failed(e, src_path);
    if (int e = entry_name(dst_name, dst_wide)) return failed(e, dst_path);
    Handle in;
    NTSTATUS status = open_at(handle_of(src_parent), src_wide, GENERIC_READ, share_all, FILE_OPEN,
                              FILE_SEQUENTIAL_ONLY | (follow_links ? 0 : FILE_OPEN_REPARSE_POINT), 0, in);
    if (!NT_SUCCESS(status)) return failed(from_status(status), src_path);
    Examined src;
    if (int e = examine(in.h, src)) return failed(e, src_path);
    if (!follow_links && (src.attributes & FILE_ATTRIBUTE_REPARSE_POINT) && src.type != Type::link) {
        // A reparse point that holds its content itself (a cloud file's placeholder, a deduplicated
        // file): its content is read through its filter, not its raw stream.
        in.close();
        status = open_at(handle_of(src_parent), src_wide, GENERIC_READ, share_all, FILE_OPEN, FILE_SEQUENTIAL_ONLY, 0, in);
        if (!NT_SUCCESS(status)) return failed(from_status(status), src_path);
        if (int e = examine(in.h, src)) return failed(e, src_path);
    }
    if (src.type == Type::folder) return failed(EISDIR, src_path);
    if (src.type == Type::link) return failed(ELOOP, src_path);
    if (src.type != Type::file) return {CopyStatus::special, 0, {}};
    // The source entry itself (a link where links are followed), to tell a copy onto itself.
    Examined src_entry = src;
    if (follow_links) {
        if (int e = entry_at(handle_of(src_parent), src_wide, src_entry)) return failed(e, src_path);
    }

    // The folder that receives the file, and the name in it: an existing folder at the destination
    // (not a link to one) receives the file under its own name.
    HANDLE folder = handle_of(dst_parent);
    std::wstring name = dst_wide;
    std::string shown = dst_path;
    Handle inner;
    Examined there;
    int looked = entry_at(folder, name, there);
    if (looked != 0 && looked != ENOENT) return failed(looked, shown);
    bool exists = looked == 0;
    if (exists && there.type == Type::folder) {
        status = open_at(folder, name, FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES, share_all, FILE_OPEN,
                         FILE_DIRECTORY_FILE | FILE_OPEN_REPARSE_POINT, 0, inner);
        if (!NT_SUCCESS(status)) return failed(from_status(status), dst_path);
        folder = inner.h;
        name = src_wide;
        shown = join_path(dst_path, src_name);
        looked = entry_at(folder, name, there);
        if (looked != 0 && looked != ENOENT) return failed(looked, shown);
        exists = looked == 0;
        if (exists && there.type == Type::folder) return failed(EISDIR, shown);
    }
    // The same file under another name, another case of its name or another hard link is never
    // copied onto itself.
    if (exists && ((there.device == src.device && there.inode == src.inode) ||
                   (there.device == src_entry.device && there.inode == src_entry.inode)))
        return same_file(src_path, shown);
    // A read-only file is not replaced (Windows refuses even its administrators).
    if (exists && there.type == Type::file && (there.attributes & FILE_ATTRIBUTE_READONLY)) return failed(EACCES, shown);

    // The data into a temporary of this folder; only a complete copy goes into place.
    if (int e = injected(Op::create_temp, shown)) return failed(e, shown);
    Handle out;
    if (int e = create_temporary(folder, out)) return failed(e, shown);
    bool attributes_set = false;
    int e = injected(Op::write_data, shown);
    if (e == 0) e = copy_data(in.h, out.h, stop);
    if (e == 0) {
        FILE_BASIC_INFO basic{};
        basic.FileAttributes = (src.attributes & kept_attributes) ? (src.attributes & kept_attributes) : FILE_ATTRIBUTE_NORMAL;
        attributes_set = true;
        if (!::SetFileInformationByHandle(out.h, FileBasicInfo, &basic, sizeof basic)) e = last_error();
    }
    if (e != 0) {
        discard(out, attributes_set);
        if (e == ECANCELED) return {CopyStatus::stopped, 0, {}};
        return failed(e, shown);
    }
    if (int f = injected(Op::place, shown)) {
        discard(out, attributes_set);
        return failed(f, shown);
    }
    if (int r = rename_into(out.h, folder, name)) {
        discard(out, attributes_set);
        return failed(r, shown);
    }
    return {};
}

CopyResult copy_link_at(const Dir& src_parent, const std::string& src_name, const Dir& dst_parent,
                        const std::string& dst_name, const std::string& src_path, const std::string& dst_path) {
    if (int e = injected(Op::read_link, src_path)) return failed(e, src_path);
    std::wstring src_wide, dst_wide;
    if (int e = entry_name(src_name, src_wide)) return failed(e, src_path);
    if (int e = entry_name(dst_name, dst_wide)) return failed(e, dst_path);
    Handle link;
    NTSTATUS status = open_at(handle_of(src_parent), src_wide, FILE_READ_ATTRIBUTES, share_all, FILE_OPEN,
                              FILE_OPEN_REPARSE_POINT, 0, link);
    if (!NT_SUCCESS(status)) return failed(from_status(status), src_path);
    Examined src;
    if (int e = examine(link.h, src)) return failed(e, src_path);
    std::unique_ptr<unsigned char[]> data(new unsigned char[MAXIMUM_REPARSE_DATA_BUFFER_SIZE]);
    DWORD size = 0;
    if (!::DeviceIoControl(link.h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.get(), MAXIMUM_REPARSE_DATA_BUFFER_SIZE,
                           &size, nullptr))
        return failed(last_error(), src_path);
    link.close();
    // A junction names an absolute place, which its copy would share with the source: not copied.
    DWORD tag = size >= sizeof(DWORD) ? *reinterpret_cast<const DWORD*>(data.get()) : 0;
    if (tag != IO_REPARSE_TAG_SYMLINK) return failed(EOPNOTSUPP, src_path);
    std::wstring target;
    if (int e = link_target(data.get(), size, target)) return failed(e, src_path);

    HANDLE folder = handle_of(dst_parent);
    Examined there;
    int looked = entry_at(folder, dst_wide, there);
    if (looked != 0 && looked != ENOENT) return failed(looked, dst_path);
    bool exists = looked == 0;
    if (exists && there.type == Type::folder) return failed(EISDIR, dst_path);
    if (exists && there.device == src.device && there.inode == src.inode) return same_file(src_path, dst_path);
    if (int e = injected(Op::place, dst_path)) return failed(e, dst_path);

    // The link is made under a temporary name of the folder (the one call that takes a path: the folder's
    // place as its handle resolves), then renamed into place through the handle.
    std::wstring place;
    if (int e = final_path(folder, place)) return failed(e, dst_path);
    const DWORD kind = (src.attributes & FILE_ATTRIBUTE_DIRECTORY) ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0;
    for (int tries = 0; tries < 16; ++tries) {
        std::wstring temp = temporary_name();
        std::wstring at = place + L"\\" + temp;
        BOOL made = ::CreateSymbolicLinkW(at.c_str(), target.c_str(), kind | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        if (!made && ::GetLastError() == ERROR_INVALID_PARAMETER)
            made = ::CreateSymbolicLinkW(at.c_str(), target.c_str(), kind); // before Windows 10 1703
        if (!made) {
            DWORD e = ::GetLastError();
            if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) continue;
            return failed(errno_of_win32(e), dst_path);
        }
        // The new link, held to be renamed (or removed): a call that reported success without making a
        // link (wine's) fails here.
        Handle made_link;
        status = open_at(folder, temp, DELETE | FILE_READ_ATTRIBUTES, share_all, FILE_OPEN, FILE_OPEN_REPARSE_POINT, 0,
                         made_link);
        if (!NT_SUCCESS(status)) return failed(from_status(status), dst_path);
        Examined made_entry;
        int e = examine(made_link.h, made_entry);
        if (e == 0 && made_entry.type != Type::link) e = EOPNOTSUPP;
        if (e == 0) e = rename_into(made_link.h, folder, dst_wide);
        if (e != 0) {
            discard(made_link, false);
            return failed(e, dst_path);
        }
        return {};
    }
    return failed(EEXIST, dst_path);
}

void set_fault(Fault fault) {
    std::unique_lock lock(fault_mutex);
    fault_fn = std::move(fault);
    fault_set.store(static_cast<bool>(fault_fn), std::memory_order_release);
}

} // namespace platform::tree
