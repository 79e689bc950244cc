// Windows: the frame of a top-level window follows from its styles and the system's metrics. Tk gives
// its top-level windows the overlapped window's styles (a title bar, sizing borders, the system menu),
// so the frame is the one AdjustWindowRectEx adds to a client rectangle of that style.
#include <windows.h>

#include "platform/window_frame.hpp"

namespace platform {

std::optional<FrameExtents> standard_frame_extents(void*) {
    RECT r{0, 0, 0, 0};
    if (!AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0)) return std::nullopt;
    return FrameExtents{-r.left, -r.top, r.right, r.bottom};
}

} // namespace platform
