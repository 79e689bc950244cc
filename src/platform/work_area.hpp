#pragma once
// The part of the screen that windows may take: the screen less the panels and docks the desktop keeps
// for itself; and the frame (caption and borders) the system puts around a top-level window, which
// takes its share of that part too. Kept apart from platform.hpp: it needs the windowing system's own
// handles, which only the Tk host can give.
#include <optional>

namespace platform {

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The work area the desktop announces for the screen of `display` (the windowing system's display
// handle, on X11 the Display*): nothing when it announces none (no window manager), and then the whole
// screen is the work area.
std::optional<ScreenArea> announced_work_area(void* display);

// How far the frame the user sees reaches past a top-level window's own window on each side, in pixels.
struct FrameExtents {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// The frame around the top-level window whose own window is `window` (Tk's `winfo id`; `display` as
// above): once the window is shown in its frame, what that frame measures; before, what the system
// will put around such a window; nothing when nothing frames windows (no window manager). On the UI
// thread, which owns the display's connection.
FrameExtents frame_extents(void* display, unsigned long window);

} // namespace platform
