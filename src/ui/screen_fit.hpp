#pragma once
// Windows that fit both what they hold and the screen. A window's own size is a wish laid out for
// other font metrics: where its content asks for more, the window takes what the content asks for;
// and no window, nor box, grows past the part of the screen windows may take (the work area). What
// the user sees of a window is its frame too (caption and borders): the frame lies in the work area.
#include <string>
#include <string_view>

#include "platform/work_area.hpp"
#include "ui/host.hpp"

namespace ui {

// The part of the screen windows may take: what the desktop announces, else the whole screen.
platform::ScreenArea work_area(Host& host);

// The caption and borders around top-level window `path` (what the system will put around it while it
// is not shown yet).
platform::FrameExtents frame_extents(Host& host, const std::string& path);

// The room top-level window `path` may take: the work area less the window's frame. Its x and y are
// where the window's own top-left corner is when its frame sits at the work area's top-left corner.
platform::ScreenArea room_for(Host& host, const std::string& path);

// Gives the top-level window `path` the size `width`x`height`, or what its content asks for where
// that is more; neither the size nor the window's minimum size is larger than the room the window may
// take (room_for). A shown window whose frame then reaches past the work area moves inside it; one
// that lies inside stays where the system (or the user) put it. Call it once the window's content is
// laid out, when the window is built.
void fit_toplevel(Host& host, const std::string& path, int width, int height);

// Whether a standard message box showing `text` fits in the work area's height.
bool message_box_fits(Host& host, std::string_view text);

} // namespace ui
