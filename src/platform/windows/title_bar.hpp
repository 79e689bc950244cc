#pragma once
// The Windows side of the dark title bar, open to tests: the call that asks the desktop window manager
// for a window attribute can be replaced. Wine's desktop window manager draws nothing, so a test
// records what is asked of it, and of which window.
#include <windows.h>

#include <functional>

namespace platform::windows {

// DwmSetWindowAttribute's arguments and result.
using WindowAttributeCall = std::function<HRESULT(HWND window, DWORD attribute, const void* value, DWORD size)>;

// Replaces the system's DwmSetWindowAttribute for the calls that follow; an empty function brings the
// system's back.
void replace_window_attribute_call(WindowAttributeCall call);

} // namespace platform::windows
