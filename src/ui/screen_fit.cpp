#include "ui/screen_fit.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/text.hpp"

namespace ui {
namespace {

int to_int(const Obj& o) { return static_cast<int>(std::lround(std::stod(o.str()))); }

} // namespace

platform::ScreenArea work_area(Host& host) {
    platform::ScreenArea screen{0, 0, to_int(host.call({"winfo", "screenwidth", "."})),
                                to_int(host.call({"winfo", "screenheight", "."}))};
    auto announced = platform::announced_work_area(host.native_display());
    if (!announced) return screen;
    // Within the screen, whatever the desktop says.
    platform::ScreenArea area = *announced;
    area.x = std::clamp(area.x, 0, screen.width - 1);
    area.y = std::clamp(area.y, 0, screen.height - 1);
    area.width = std::clamp(area.width, 1, screen.width - area.x);
    area.height = std::clamp(area.height, 1, screen.height - area.y);
    return area;
}

platform::FrameExtents frame_extents(Host& host, const std::string& path) {
    unsigned long id = std::strtoul(host.str({"winfo", "id", path}).c_str(), nullptr, 0);
    return platform::frame_extents(host.native_display(), id);
}

platform::ScreenArea room_for(Host& host, const std::string& path) {
    platform::ScreenArea area = work_area(host);
    platform::FrameExtents frame = frame_extents(host, path);
    return {area.x + frame.left, area.y + frame.top, std::max(area.width - frame.left - frame.right, 1),
            std::max(area.height - frame.top - frame.bottom, 1)};
}

void fit_toplevel(Host& host, const std::string& path, int width, int height) {
    // The geometry managers size the content at idle time: what it asks for is known after that. The
    // window is shown then too, framed by the system or the window manager.
    host.call({"update", "idletasks"});
    if (!host.window_exists(path)) return;
    platform::ScreenArea area = work_area(host);
    platform::FrameExtents frame = frame_extents(host, path);
    int room_width = std::max(area.width - frame.left - frame.right, 1);
    int room_height = std::max(area.height - frame.top - frame.bottom, 1);
    int content_width = to_int(host.call({"winfo", "reqwidth", path}));
    int content_height = to_int(host.call({"winfo", "reqheight", path}));
    int w = std::min(std::max(width, content_width), room_width);
    int h = std::min(std::max(height, content_height), room_height);
    std::string geometry = std::to_string(w) + "x" + std::to_string(h);
    if (host.str({"winfo", "ismapped", path}) == "1") {
        // Where the frame is, and where it goes at the new size: moved only as far as the work area
        // needs (Tk places a window by its frame's top-left corner).
        int x = to_int(host.call({"winfo", "rootx", path})) - frame.left;
        int y = to_int(host.call({"winfo", "rooty", path})) - frame.top;
        int outer_width = w + frame.left + frame.right, outer_height = h + frame.top + frame.bottom;
        int to_x = std::clamp(x, area.x, std::max(area.x + area.width - outer_width, area.x));
        int to_y = std::clamp(y, area.y, std::max(area.y + area.height - outer_height, area.y));
        if (to_x != x || to_y != y) geometry += "+" + std::to_string(to_x) + "+" + std::to_string(to_y);
    }
    host.call({"wm", "geometry", path, geometry});
    auto minimum = host.call({"wm", "minsize", path}).elements();
    if (minimum.size() == 2) {
        int min_w = to_int(minimum[0]), min_h = to_int(minimum[1]);
        if (min_w > room_width || min_h > room_height)
            host.call({"wm", "minsize", path, std::min(min_w, room_width), std::min(min_h, room_height)});
    }
}

bool message_box_fits(Host& host, std::string_view text) {
    // The standard box on X11 shows its message in TkCaptionFont, wrapped at three inches, above a row
    // of buttons; its frame, icon, pads and buttons take about a dozen lines' worth of the height.
    Obj font = Obj::text("TkCaptionFont");
    int line_height = to_int(host.call({"font", "metrics", font, "-linespace"}));
    double wrap = std::stod(host.str({"winfo", "fpixels", ".", "3i"}));
    int button_row = to_int(host.call({"font", "metrics", "TkDefaultFont", "-linespace"})) + 40;
    long lines = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        int wide = line.empty() ? 0 : to_int(host.call({"font", "measure", font, std::string(line)}));
        // A wrapped line breaks at a space before the edge: one line more than its width asks for.
        lines += wide <= wrap ? 1 : static_cast<long>(std::ceil(wide / wrap)) + 1;
        start = end + 1;
    }
    long box_height = lines * line_height + button_row + 60;
    return box_height <= work_area(host).height;
}

} // namespace ui
