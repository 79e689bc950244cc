#pragma once
// The dark title bar of a top-level window. Kept apart from platform.hpp: it needs the windowing
// system's own handles, which only the Tk host can give.

namespace platform {

// Asks for the dark title bar of the top-level window whose own window is `window` (Tk's `winfo id`;
// `display` is the windowing system's display handle, on X11 the Display*). The request goes on the
// window that the window manager reads, which the windowing system makes when the window is first
// shown: false when it does not exist yet (ask again once the window is mapped). Raises core::Error
// when the setting cannot be made.
bool set_dark_title_bar(void* display, unsigned long window);

} // namespace platform
