// Single instance on Windows: the lock file opened with share mode 0 and deleted when its handle
// closes, so it is held for as long as the process runs and goes with it, however it ends. A file a
// holder left behind (a crash of the file system's own, a copy of an older program) is deleted by the
// next start; a file that cannot be deleted or opened because another process holds it, or because it
// is being deleted as its holder ends, is held by a running copy.
#include <windows.h>

#include "core/error.hpp"
#include "platform/platform.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::error_text;
using windows::long_path;

core::Error os_error(const std::string& what, DWORD e, const std::string& path) {
    return core::Error(error_text(e) + ": '" + path + "' (" + what + ")", "OSError");
}

// A held file answers a delete or an open with one of these.
bool held(DWORD e) { return e == ERROR_SHARING_VIOLATION || e == ERROR_ACCESS_DENIED; }

class HandleLock final : public InstanceLock {
public:
    explicit HandleLock(HANDLE handle) : handle_(handle) {}
    // The file goes with the handle (FILE_FLAG_DELETE_ON_CLOSE).
    ~HandleLock() override { ::CloseHandle(handle_); }

private:
    HANDLE handle_;
};

} // namespace

LockAttempt take_instance_lock(const std::string& path) {
    const std::wstring file = long_path(path);
    // Between our delete and our creation another start may create the file: then the delete is tried
    // again, and tells whether that start holds it.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!::DeleteFileW(file.c_str())) {
            DWORD e = ::GetLastError();
            if (held(e)) return {LockOutcome::held_elsewhere, nullptr};
            if (e != ERROR_FILE_NOT_FOUND) throw os_error("delete", e, path);
        }
        // CREATE_NEW: a file of ours, never one a link leads to. Not inherited by started programs.
        HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) return {LockOutcome::taken, std::make_unique<HandleLock>(h)};
        DWORD e = ::GetLastError();
        if (held(e)) return {LockOutcome::held_elsewhere, nullptr};
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) throw os_error("open", e, path);
    }
    throw core::Error("the lock file '" + path + "' keeps changing", "OSError");
}

} // namespace platform
