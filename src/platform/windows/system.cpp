// Whole writes and call stacks on Windows (below core: nothing of ours but the header).
#include "platform/system.hpp"

#include <windows.h>
#include <io.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace platform {
namespace {

// The file name of the module that holds `address`, and how far into it the address lies.
StackFrame frame_at(void* address) {
    StackFrame frame;
    HMODULE module = nullptr;
    char offset[32];
    if (::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                             static_cast<LPCWSTR>(address), &module) &&
        module) {
        wchar_t name[MAX_PATH + 1] = {};
        DWORD n = ::GetModuleFileNameW(module, name, MAX_PATH);
        std::wstring_view path(name, n);
        if (size_t slash = path.find_last_of(L"\\/"); slash != std::wstring_view::npos) path.remove_prefix(slash + 1);
        // The name of a module is ASCII in practice; anything else is shown as '?'.
        for (wchar_t c : path) frame.module += c < 0x80 ? static_cast<char>(c) : '?';
        std::snprintf(offset, sizeof offset, "+0x%llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address) -
                                                      reinterpret_cast<std::uintptr_t>(module)));
    } else {
        frame.module = "?";
        std::snprintf(offset, sizeof offset, "[0x%llx]",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    }
    frame.address = offset;
    return frame;
}

} // namespace

int write_all(int fd, std::string_view bytes) {
    // The C runtime's descriptor stands for a file handle: one WriteFile of the whole text, so a line
    // goes out in one piece (WriteFile on a pipe or a file writes all it is given but for an error).
    auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return EBADF;
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!::WriteFile(handle, p, chunk, &written, nullptr)) {
            DWORD e = ::GetLastError();
            return e == ERROR_BROKEN_PIPE || e == ERROR_NO_DATA ? EPIPE : e == ERROR_DISK_FULL ? ENOSPC : EIO;
        }
        if (written == 0) return EIO;
        p += written;
        left -= written;
    }
    return 0;
}

std::vector<StackFrame> call_stack(int skip) {
    void* addresses[62];
    USHORT n = ::RtlCaptureStackBackTrace(static_cast<DWORD>(skip + 1), 62, addresses, nullptr);
    std::vector<StackFrame> frames;
    frames.reserve(n);
    for (USHORT i = 0; i < n; ++i) frames.push_back(frame_at(addresses[i]));
    return frames;
}

} // namespace platform
