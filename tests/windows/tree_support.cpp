// The Windows tests' trees on disk: made, read and removed through the `\\?\` form; links made by
// Windows' own calls where the system makes them, else by the host's `ln` under wine.
#include "windows/tree_support.hpp"

#include <winioctl.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <thread>

#include "platform/windows/wide.hpp"
#include "unit/walkers_support.hpp"

namespace windows_testing {
namespace {

using platform::windows::from_wide;
using platform::windows::long_path;
using platform::windows::to_wide;

// Makes, inspects and removes the files, folders and links that tests need on disk. Path strings
// are widened through long_path just before the Win32 calls that act on them. Link making tries
// Windows' own calls first and falls back to the host's `ln`, and a link counts as made only once
// it can be seen at its path. Host programs are started without waiting for their end, so their
// effect is polled for. Removal looks for reparse points before folders, so it never descends into
// a link's target. The walkers_testing functions turn filesystem paths into backslash text and
// hand the work to the windows_testing ones.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
    throw std::runtime_error(what + " " + path + ": " + platform::windows::error_text(::GetLastError()));
}

// Closes the handle on every way out of a scope, also when fail throws. It accepts CreateFileW's
// failure value, so callers test `h` after construction.
struct Handle {
    HANDLE h;
    explicit Handle(HANDLE handle) : h(handle) {}
    ~Handle() {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
    // A copy would close the same handle twice.
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};

// Waits (at most 20 s) for `done`: a host program started under wine gives no handle to wait on.
bool wait_for(const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last look after the deadline, so that a change during the final 10 ms sleep still
    // counts.
    return done();
}

// The host's path of a Windows path (wine's own export).
std::string host_path(const std::string& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    // Looked up at run time because Windows' own kernel32 has no such export; linking to it
    // directly would keep the tests from starting there.
    auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) throw std::runtime_error("not under wine");
    char* name = unix_name(long_path(path).c_str());
    if (!name) throw std::runtime_error("no host path for " + path);
    // Copied first, since the buffer is freed on the next line.
    std::string out = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

// Starts a host program under wine with these words (each quoted for the host's shell-less split).
void run_host(const std::string& program, const std::vector<std::string>& words) {
    std::wstring line = to_wide(program);
    for (const auto& word : words) {
        // Words are wrapped in quotes without escaping, so a quote inside one would end it early
        // and split the rest wrongly.
        if (word.find('"') != std::string::npos) throw std::runtime_error("a quote in " + word);
        line += L" \"" + to_wide(word) + L"\"";
    }
    // Wine's usual Z: drive is the host's root, so "/bin/ln" becomes `Z:\bin\ln`. The command line
    // keeps the host's spelling as its first word.
    std::wstring exe = L"Z:" + to_wide(program);
    std::replace(exe.begin(), exe.end(), L'/', L'\\');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable line.data(). Success means
    // only that the program started.
    if (!::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        fail("cannot start", program);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
}

bool is_reparse_point(const std::string& path) {
    DWORD attributes = attributes_of(path);
    // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would
    // pass for a reparse point.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

LinkKind host_link(const std::string& link, const std::string& target, bool folder) {
    if (!under_wine()) return LinkKind::none;
    // A relative target stays relative, with the host's separators.
    std::string host_target = target;
    bool absolute = target.size() >= 2 && target[1] == ':';
    if (absolute) host_target = host_path(target);
    else std::replace(host_target.begin(), host_target.end(), '\\', '/');
    // The link does not exist yet, so only its parent is translated and the last name is added:
    // for `C:\t\l` that is the host path of `C:\t`, then "/l".
    std::string parent = link.substr(0, link.find_last_of('\\'));
    std::string host_link_path = host_path(parent) + "/" + link.substr(link.find_last_of('\\') + 1);
    run_host("/bin/ln", {"-s", host_target, host_link_path});
    // Wine shows a host's link to a folder as a reparse point, one to a file as the file.
    bool made = wait_for([&] { return folder ? is_reparse_point(link) : attributes_of(link) != INVALID_FILE_ATTRIBUTES; });
    return made ? LinkKind::host_link : LinkKind::none;
}

} // namespace

// Wine's ntdll exports this name and Windows' does not.
bool under_wine() { return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

const char* describe(LinkKind kind) {
    switch (kind) {
    case LinkKind::none: return "no link";
    case LinkKind::symbolic_link: return "a symbolic link";
    case LinkKind::junction: return "a junction";
    case LinkKind::host_link: return "a link of the host";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

TreeFolder::TreeFolder() {
    wchar_t temp[MAX_PATH + 2];
    // The returned length leaves out the terminator, and the path ends in a backslash, so the
    // folder's name is joined straight on.
    DWORD n = ::GetTempPathW(MAX_PATH + 2, temp);
    std::random_device random;
    for (int tries = 0; tries < 100; ++tries) {
        path_ = from_wide(std::wstring(temp, n)) + "vellumry-tree-" + std::to_string(random()) + std::to_string(random());
        // Creating the folder is also the test that the name is free: a taken name makes the call
        // fail and the loop draws another, up to 100 times.
        if (::CreateDirectoryW(long_path(path_).c_str(), nullptr)) return;
    }
    fail("cannot make", path_);
}

// Exceptions are swallowed because one leaving a destructor would end the program.
TreeFolder::~TreeFolder() {
    try {
        remove_tree(path_);
    } catch (...) {
    }
    if (attributes_of(path_) != INVALID_FILE_ATTRIBUTES && under_wine()) {
        // What wine cannot see (a host's link leading nowhere) the host removes.
        try {
            std::string host = host_path(path_);
            run_host("/bin/rm", {"-rf", host});
            wait_for([&] { return attributes_of(path_) == INVALID_FILE_ATTRIBUTES; });
        } catch (...) {
        }
    }
}

void make_folder(const std::string& path) {
    if (!::CreateDirectoryW(long_path(path).c_str(), nullptr)) fail("cannot make", path);
}

void write_file(const std::string& path, const std::string& bytes) {
    Handle h(::CreateFileW(long_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.h == INVALID_HANDLE_VALUE) fail("cannot write", path);
    DWORD written = 0;
    // Empty content skips the write; CREATE_ALWAYS has already left an empty file.
    if (!bytes.empty() && (!::WriteFile(h.h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
                           written != bytes.size()))
        fail("cannot write", path);
}

std::string read_file(const std::string& path) {
    // Sharing everything lets a file be read while another handle has it open for writing or
    // deletion.
    Handle h(::CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h.h == INVALID_HANDLE_VALUE) return "<missing>";
    std::string out;
    // A file of 70000 bytes arrives as 65536 and then 4464; the next read gives 0 bytes and ends
    // the loop.
    char buffer[65536];
    DWORD n = 0;
    while (::ReadFile(h.h, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    return out;
}

// Describes a link itself, not its target, which is_reparse_point and remove_tree depend on.
DWORD attributes_of(const std::string& path) { return ::GetFileAttributesW(long_path(path).c_str()); }

void set_attributes(const std::string& path, DWORD attributes) {
    if (!::SetFileAttributesW(long_path(path).c_str(), attributes)) fail("cannot mark", path);
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    WIN32_FIND_DATAW found;
    HANDLE find = ::FindFirstFileW((long_path(folder) + L"\\*").c_str(), &found);
    // A missing folder gives an empty list, just as an empty folder does.
    if (find == INVALID_HANDLE_VALUE) return out;
    do {
        std::wstring name = found.cFileName;
        // Without this remove_tree would recurse into the folder itself and its parent.
        if (name != L"." && name != L"..") out.push_back(from_wide(name));
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
    // The order the file system returns is not fixed, so sorting makes results comparable.
    std::sort(out.begin(), out.end());
    return out;
}

void remove_tree(const std::string& path) {
    DWORD attributes = attributes_of(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    std::wstring wide = long_path(path);
    // Windows refuses to delete read-only entries, so the mark is cleared first.
    if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    // Must come before the folder test: a folder link carries both attributes, and recursing
    // through it would empty the target.
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        // The link itself; what it leads to stays.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(wide.c_str()) : ::DeleteFileW(wide.c_str())) return;
        if (under_wine()) {
            run_host("/bin/rm", {host_path(path)});
            wait_for([&] { return attributes_of(path) == INVALID_FILE_ATTRIBUTES; });
        }
        return;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        // Children go first because RemoveDirectoryW takes only empty folders. names_in has
        // finished its search before the first removal.
        for (const auto& name : names_in(path)) remove_tree(path + "\\" + name);
        ::RemoveDirectoryW(wide.c_str());
        return;
    }
    ::DeleteFileW(wide.c_str());
}

Identity identity_of(const std::string& path) {
    // Backup semantics are what allow a folder to be opened. Without FILE_FLAG_OPEN_REPARSE_POINT
    // the handle leads to the link's target.
    Handle h(::CreateFileW(long_path(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (h.h == INVALID_HANDLE_VALUE) fail("cannot open", path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(h.h, &info)) fail("cannot examine", path);
    // The high half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
    // High 1 and low 5 give 4294967301.
    return {info.dwVolumeSerialNumber, static_cast<ULONGLONG>(info.nFileIndexHigh) << 32 | info.nFileIndexLow,
            info.nNumberOfLinks};
}

LinkKind make_folder_link(const std::string& link, const std::string& target) {
    const std::wstring at = long_path(link);
    bool absolute = target.size() >= 2 && target[1] == ':';
    if (::CreateSymbolicLinkW(at.c_str(), to_wide(target).c_str(),
                              SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        is_reparse_point(link))
        return LinkKind::symbolic_link;
    // A junction stores a full path, so a relative target skips this step.
    if (absolute && ::CreateDirectoryW(at.c_str(), nullptr)) {
        // A junction: a folder whose reparse data name the target's full path.
        std::wstring substitute = L"\\??\\" + long_path(target).substr(4), print = to_wide(target);
        // Eight bytes of header, eight for two offset and length pairs, then both names with
        // terminators. For `C:\t` the names have 8 and 4 characters, so the size is 16 + 14 * 2 =
        // 44.
        std::vector<unsigned char> data(8 + 8 + (substitute.size() + print.size() + 2) * sizeof(wchar_t));
        // Stores the low byte first, as the reparse data expect.
        auto put16 = [&](size_t at_byte, size_t value) {
            data[at_byte] = static_cast<unsigned char>(value);
            data[at_byte + 1] = static_cast<unsigned char>(value >> 8);
        };
        DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
        std::memcpy(data.data(), &tag, sizeof tag);
        // Counts what follows the header: 36 of the 44 bytes in that example.
        put16(4, data.size() - 8);
        put16(8, 0);
        put16(10, substitute.size() * sizeof(wchar_t));
        // The print name starts after the substitute's terminator, at 18 for 8 characters, while
        // the stored lengths (16 and 8) leave terminators out.
        put16(12, (substitute.size() + 1) * sizeof(wchar_t));
        put16(14, print.size() * sizeof(wchar_t));
        std::memcpy(data.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
        std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
                    (print.size() + 1) * sizeof(wchar_t));
        bool made = false;
        {
            // Opens the new folder itself for writing. The inner scope closes this unshared handle
            // before the folder is checked or removed.
            Handle h(::CreateFileW(at.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            DWORD returned = 0;
            made = h.h != INVALID_HANDLE_VALUE &&
                   ::DeviceIoControl(h.h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr, 0,
                                     &returned, nullptr);
        }
        // Otherwise the plain folder is taken away again, leaving the name free for host_link.
        if (made && is_reparse_point(link)) return LinkKind::junction;
        ::RemoveDirectoryW(at.c_str());
    }
    return host_link(link, target, true);
}

// No junction is tried, since junctions lead only to folders.
LinkKind make_file_link(const std::string& link, const std::string& target) {
    if (::CreateSymbolicLinkW(long_path(link).c_str(), to_wide(target).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
        is_reparse_point(link))
        return LinkKind::symbolic_link;
    return host_link(link, target, false);
}

} // namespace windows_testing

namespace walkers_testing {

// The walker tests' links: a link to what `target` names, relative to the link's folder when it is
// relative, a folder link where the target is a folder.
void make_link(const std::string& target, const std::filesystem::path& link) {
    std::string at = utf8(link.lexically_normal());
    std::replace(at.begin(), at.end(), '/', '\\');
    std::string target_text = target;
    std::replace(target_text.begin(), target_text.end(), '/', '\\');
    bool absolute = target_text.size() >= 2 && target_text[1] == ':';
    // Used only to learn what the target is; the link itself keeps the text as given. Link
    // `C:\t\l` with target `a` looks at `C:\t\a`.
    std::string resolved = absolute ? target_text : at.substr(0, at.find_last_of('\\') + 1) + target_text;
    DWORD attributes = windows_testing::attributes_of(resolved);
    // A target that does not exist yet gets a file link.
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    windows_testing::LinkKind kind = folder ? windows_testing::make_folder_link(at, target_text)
                                            : windows_testing::make_file_link(at, target_text);
    if (kind == windows_testing::LinkKind::none) throw std::runtime_error("no link could be made at " + at);
}

} // namespace walkers_testing

namespace walkers_testing {
namespace {

// Normalised because `\\?\` names are taken literally, with no "." or ".." resolved. Trailing
// backslashes go, but the three characters of `C:\` stay, since `C:` alone is not the root.
std::string windows_text(const std::filesystem::path& p) {
    std::string text = utf8(p.lexically_normal());
    std::replace(text.begin(), text.end(), '/', '\\');
    while (text.size() > 3 && text.back() == '\\') text.pop_back();
    return text;
}

} // namespace

void make_chain(const std::filesystem::path& top, const std::string& name, int levels, const std::string& file,
                const std::string& bytes, bool in_each) {
    std::string at = windows_text(top);
    // The top may exist already; the levels below must be new, as make_folder throws on an
    // existing one.
    if (windows_testing::attributes_of(at) == INVALID_FILE_ATTRIBUTES) windows_testing::make_folder(at);
    for (int i = 0; i < levels; ++i) {
        // Written before stepping down: with 2 levels named `d`, the file lands in top and
        // `top\d`. Without in_each it lands only in `top\d\d`.
        if (in_each) windows_testing::write_file(at + "\\" + file, bytes);
        at += "\\" + name;
        windows_testing::make_folder(at);
    }
    if (!in_each) windows_testing::write_file(at + "\\" + file, bytes);
}

std::string read_chain(const std::filesystem::path& top, const std::string& name, int levels, const std::string& file) {
    std::string at = windows_text(top);
    // Follows the same steps as make_chain; 0 levels reads from the top itself.
    for (int i = 0; i < levels; ++i) at += "\\" + name;
    return windows_testing::read_file(at + "\\" + file);
}

void remove_chain(const std::filesystem::path& top) { windows_testing::remove_tree(windows_text(top)); }

} // namespace walkers_testing
