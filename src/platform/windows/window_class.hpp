#pragma once
// The class of the program's hidden windows (the tray icon's, the end-of-session watch's): windows that
// only receive messages. Only platform/windows/ includes this header.
#include <windows.h>

namespace platform::windows {

// Registers `name` for windows of this program whose messages go to `procedure`; the class's atom,
// or 0 when the system refused it (GetLastError tells why).
ATOM register_window_class(const wchar_t* name, WNDPROC procedure);

} // namespace platform::windows
