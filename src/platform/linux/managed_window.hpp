#pragma once
// X11: the client window a window manager manages for one of Tk's top-levels.
#include <X11/Xlib.h>

namespace platform::x11 {

// `w` or the nearest window above it that carries WM_CLASS (Tk's wrapper, made at the first map, which
// the window manager manages; a reparenting manager's frame sits above it in turn); None when there is
// none below the root.
Window managed_window(Display* dpy, Window w);

} // namespace platform::x11
