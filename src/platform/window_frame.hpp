#pragma once
// The frame the system draws around a top-level window (its title bar and borders), which takes room of
// the work area beside the window's own content. Kept apart from platform.hpp: it needs the windowing
// system's own handle, which only the Tk host can give.
#include <optional>

namespace platform {

struct FrameExtents {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The frame around a resizable top-level window with a title bar on the screen of `display` (the
// windowing system's display handle), as the system tells it before the window shows: nothing where
// it does not (on X11 only the window manager knows, once it has framed the window).
std::optional<FrameExtents> standard_frame_extents(void* display);

} // namespace platform
