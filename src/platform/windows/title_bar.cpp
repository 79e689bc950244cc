// Windows: the desktop window manager draws the title bar of a top-level frame, and attribute 20 of
// that frame (DWMWA_USE_IMMERSIVE_DARK_MODE) asks it for dark colours. Tk reports the window it draws
// in; the frame with the caption around it is Tk's wrapper, made at the first map, and the root
// ancestor of Tk's window from then on. GetParent would not do for every window: for a top-level
// window it gives the owner, another window's frame.
#include "platform/windows/title_bar.hpp"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "platform/title_bar.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace windows {
namespace {

constexpr DWORD dark_title_bar_attribute = 20;

std::mutex call_mutex;
WindowAttributeCall replaced_call;

[[noreturn]] void fail(const std::string& text) { throw core::Error(text, "OSError"); }

// dwmapi, loaded from the system folder only (never from the program's folder or the current one) at
// its first use and kept for the rest of the run.
HRESULT system_call(HWND window, DWORD attribute, const void* value, DWORD size) {
    using SetAttribute = HRESULT(WINAPI*)(HWND, DWORD, LPCVOID, DWORD);
    struct Loaded {
        SetAttribute set = nullptr;
        std::string error;
    };
    static const Loaded loaded = [] {
        Loaded l;
        HMODULE dwmapi = ::LoadLibraryExW(L"dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (!dwmapi) {
            l.error = error_text(::GetLastError()) + ": 'dwmapi.dll'";
            return l;
        }
        l.set = reinterpret_cast<SetAttribute>(
            reinterpret_cast<void*>(::GetProcAddress(dwmapi, "DwmSetWindowAttribute")));
        if (!l.set) l.error = error_text(::GetLastError()) + ": 'DwmSetWindowAttribute'";
        return l;
    }();
    if (!loaded.set) fail(loaded.error);
    return loaded.set(window, attribute, value, size);
}

// "DwmSetWindowAttribute: <the system's text> (0x...)" of a refused call.
std::string refusal_text(HRESULT result) {
    wchar_t* text = nullptr;
    DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                               nullptr, static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message(text ? text : L"", n);
    if (text) ::LocalFree(text);
    while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
        message.pop_back();
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(result));
    return "DwmSetWindowAttribute: " + (message.empty() ? std::string() : from_wide(message) + " ") + "(" + code + ")";
}

} // namespace

void replace_window_attribute_call(WindowAttributeCall call) {
    std::lock_guard lock(call_mutex);
    replaced_call = std::move(call);
}

} // namespace windows

bool set_dark_title_bar(void*, unsigned long window) {
    if (window == 0) throw core::Error("no window to set the title bar of", "OSError");
    HWND inner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    if (!::IsWindow(inner)) windows::fail(windows::error_text(ERROR_INVALID_WINDOW_HANDLE));
    HWND frame = ::GetAncestor(inner, GA_ROOT);
    // Before the first map Tk's window stands alone: its frame does not exist yet.
    if (!frame || frame == inner) return false;
    windows::WindowAttributeCall call;
    {
        std::lock_guard lock(windows::call_mutex);
        call = windows::replaced_call;
    }
    const BOOL dark = TRUE;
    HRESULT result = call ? call(frame, windows::dark_title_bar_attribute, &dark, sizeof dark)
                          : windows::system_call(frame, windows::dark_title_bar_attribute, &dark, sizeof dark);
    if (FAILED(result)) windows::fail(windows::refusal_text(result));
    return true;
}

} // namespace platform
