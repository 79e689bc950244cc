#pragma once
// Names the windowing system knows by number (X11 atoms), asked for ahead of their use. Kept apart
// from platform.hpp: it concerns the windowing system's own calls, which only the Tk host makes.
#include <span>

namespace platform {

// Asks the windowing system of `display` (an X11 Display*, as Tk gives it) for the numbers of `names`
// in one exchange. Xlib keeps the answers, so a later question for one of them alone is answered
// without a round trip to the server. On Windows, whose Tk keeps its own table of names, nothing.
void ask_atoms_at_once(void* display, std::span<const char* const> names);

} // namespace platform
