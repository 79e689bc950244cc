// Windows: `net use L: \\server\share\folder /persistent:yes`, run through the process runner (no
// shell, no window, null standard handles, a job object that the time-out ends). The program is the
// system's net.exe by its full path: a bare "net" would be looked up in the program's folder first.
// A letter is in use when it is one of the system's logical drives.
#include <windows.h>

#include <memory>
#include <string>

#include "core/error.hpp"
#include "platform/net_drive.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

std::string system_net() {
    wchar_t folder[MAX_PATH + 1] = {};
    UINT n = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) throw core::Error(windows::error_text(::GetLastError()) + ": the system folder", "OSError");
    return windows::from_wide(std::wstring(folder, n)) + "\\net.exe";
}

bool logical_drive(char letter) {
    if (letter < 'A' || letter > 'Z') return false;
    return (::GetLogicalDrives() >> (letter - 'A')) & 1u;
}

} // namespace

std::unique_ptr<NetDrive> make_net_drive(ProcessRunner& runner) {
    return std::make_unique<NetUseDrive>(runner, logical_drive, system_net());
}

} // namespace platform
