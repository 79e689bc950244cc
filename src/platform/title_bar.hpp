#pragma once
// The dark title bar of a top-level window. Kept apart from platform.hpp: it needs the windowing
// system's own handles, which only the Tk host can give.
#include <string>

namespace platform {

// `display` and `frame` are the windowing system's handles of the window's outer frame (on X11 the
// Display* and the wrapper window). Raises core::Error when the setting cannot be made.
void set_dark_title_bar(void* display, unsigned long frame);

} // namespace platform
