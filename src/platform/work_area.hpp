#pragma once
// The part of the screen that windows may take: the screen less the panels and docks the desktop keeps
// for itself. Kept apart from platform.hpp: it needs the windowing system's own handle, which only the
// Tk host can give.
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

} // namespace platform
