// X11: the window manager draws the frame and tells its size (_NET_FRAME_EXTENTS) only on a window it
// has framed already; before a window shows, nothing is known.
#include "platform/window_frame.hpp"

namespace platform {

std::optional<FrameExtents> standard_frame_extents(void*) { return std::nullopt; }

} // namespace platform
