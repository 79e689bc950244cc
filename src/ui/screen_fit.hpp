#pragma once
// Windows that fit both what they hold and the screen. A window's own size is a wish laid out for
// other font metrics: where its content asks for more, the window takes what the content asks for;
// and no window, nor box, grows past the part of the screen windows may take (the work area).
#include <string>
#include <string_view>

#include "platform/work_area.hpp"
#include "ui/host.hpp"

namespace ui {

// The part of the screen windows may take: what the desktop announces, else the whole screen.
platform::ScreenArea work_area(Host& host);

// The part of the work area a top-level window's own content may take: the work area less the frame
// the system draws around the window (its title bar and borders), where the system tells that frame's
// size before the window shows.
platform::ScreenArea content_area(Host& host);

// Gives the top-level window `path` the size `width`x`height`, or what its content asks for where
// that is more; neither the size nor the window's minimum size is larger than the content area, so
// that the window with its frame stays within the work area. Call it once the window's content is
// laid out.
void fit_toplevel(Host& host, const std::string& path, int width, int height);

// Whether a standard message box showing `text` fits in the work area's height.
bool message_box_fits(Host& host, std::string_view text);

} // namespace ui
