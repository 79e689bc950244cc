// X11: a window manager that follows the EWMH announces the work area of each desktop in the root
// window's _NET_WORKAREA property (x, y, width, height per desktop); the current desktop's index is in
// _NET_CURRENT_DESKTOP.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <vector>

#include "platform/work_area.hpp"

namespace platform {
namespace {

// A CARDINAL property of the root window, each item as a long (how Xlib hands out 32-bit items).
std::vector<long> root_cardinals(Display* dpy, const char* name) {
    std::vector<long> out;
    Atom property = XInternAtom(dpy, name, True);
    if (property == None) return out;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), property, 0, 1024, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        type == XA_CARDINAL && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        out.assign(values, values + items);
    }
    if (data) XFree(data);
    return out;
}

} // namespace

std::optional<ScreenArea> announced_work_area(void* display) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy) return std::nullopt;
    std::vector<long> areas = root_cardinals(dpy, "_NET_WORKAREA");
    std::vector<long> current = root_cardinals(dpy, "_NET_CURRENT_DESKTOP");
    size_t desktop = current.empty() || current[0] < 0 ? 0 : static_cast<size_t>(current[0]);
    if (areas.size() < 4 * (desktop + 1)) desktop = 0;
    if (areas.size() < 4) return std::nullopt;
    const long* a = &areas[4 * desktop];
    ScreenArea area{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return area;
}

} // namespace platform
