// Windows: the work area of the primary screen is the screen less what the taskbar and the other
// application bars keep at its edges, as the system announces it to every program. Tk draws a top-level
// window in a child of its wrapper, the frame with the caption and borders that the user sees, made at
// the first map and the root ancestor of Tk's window from then on.
#include <windows.h>

#include <algorithm>
#include <cstdint>

#include "platform/work_area.hpp"

namespace platform {

std::optional<ScreenArea> announced_work_area(void*) {
    RECT area{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return std::nullopt;
    ScreenArea out{static_cast<int>(area.left), static_cast<int>(area.top), static_cast<int>(area.right - area.left),
                   static_cast<int>(area.bottom - area.top)};
    if (out.width <= 0 || out.height <= 0) return std::nullopt;
    return out;
}

FrameExtents frame_extents(void*, unsigned long window) {
    HWND inner = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
    if (window == 0 || !::IsWindow(inner)) return {};
    HWND frame = ::GetAncestor(inner, GA_ROOT);
    RECT outer{}, own{};
    // A minimised frame lies far off the screen, at the size of its caption: it measures nothing.
    if (frame && frame != inner && !::IsIconic(frame) && ::GetWindowRect(frame, &outer) && ::GetWindowRect(inner, &own))
        return {static_cast<int>(std::max(own.left - outer.left, 0L)), static_cast<int>(std::max(own.top - outer.top, 0L)),
                static_cast<int>(std::max(outer.right - own.right, 0L)),
                static_cast<int>(std::max(outer.bottom - own.bottom, 0L))};
    // Not framed yet: the frame the system gives the styles of Tk's top-level wrapper.
    RECT around{0, 0, 0, 0};
    if (!::AdjustWindowRectEx(&around, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_CLIPSIBLINGS, FALSE, 0)) return {};
    return {static_cast<int>(-around.left), static_cast<int>(-around.top), static_cast<int>(around.right),
            static_cast<int>(around.bottom)};
}

} // namespace platform
