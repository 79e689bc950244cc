/*
 * Fills a class description with its size, procedure, module and name, leaves the rest zero, and
 * registers it.
 */
#include "platform/windows/window_class.hpp"

namespace platform::windows {

ATOM register_window_class(const wchar_t* name, WNDPROC procedure) {
    WNDCLASSEXW c{};
    c.cbSize = sizeof c;
    c.lpfnWndProc = procedure;
    c.hInstance = ::GetModuleHandleW(nullptr);
    c.lpszClassName = name;
    return ::RegisterClassExW(&c);
}

} // namespace platform::windows
