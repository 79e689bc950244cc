#pragma once
// The colours of the windowing system's screen, as Tk asks for them. Kept apart from platform.hpp: it
// concerns the windowing system's own calls, which only the Tk host makes.

namespace platform {

// From this call on, the colours Tk asks the windowing system for are answered inside the process
// where the screen fixes them anyway. On X11, a screen whose default visual is TrueColor with 8 bits a
// channel (every 24-bit screen) has one pixel value for each colour, given by the visual's channel
// masks; the X server computes it and keeps a count, but each question is still a round trip, and
// the first picture Tk shows on a screen asks 256 of them. Those questions (XAllocColor on a screen's
// default colormap) are answered here with the value and the exact colour the server would give, and
// giving them back (XFreeColors) reaches the server only for the colours the server gave. Every other
// question goes to Xlib as before. Nothing changes on Windows, whose Tk has no server to ask. Call it
// on the UI thread before Tk starts.
void answer_screen_colours_locally();

// How many colours have been answered inside the process so far (for checks).
long screen_colours_answered_locally();

} // namespace platform
