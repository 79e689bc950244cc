// X11: a window manager that follows the EWMH announces the work area of each desktop in the root
// window's _NET_WORKAREA property (x, y, width, height per desktop); the current desktop's index is in
// _NET_CURRENT_DESKTOP. It announces itself in the root's _NET_SUPPORTING_WM_CHECK, tells the frame
// it puts around a window in that window's _NET_FRAME_EXTENTS (left, right, top, bottom), and, asked
// with _NET_REQUEST_FRAME_EXTENTS, sets it on a window it does not manage yet: what it will put around
// the window once it is shown.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/work_area.hpp"

namespace platform {
namespace {

// A property of `w` of 32-bit items of `type`, each as a long (how Xlib hands out 32-bit items).
std::vector<long> long_items(Display* dpy, Window w, const char* name, Atom type = XA_CARDINAL) {
    std::vector<long> out;
    Atom property = XInternAtom(dpy, name, True);
    if (property == None) return out;
    Atom actual = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, property, 0, 1024, False, type, &actual, &format, &items, &after, &data) == Success &&
        actual == type && format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        out.assign(values, values + items);
    }
    if (data) XFree(data);
    return out;
}

// X errors of the requests made while it lives are counted here instead of going to Tk's handler
// (which ends the process for an error about a window it does not know).
class CountedErrors {
public:
    explicit CountedErrors(Display* dpy) : dpy_(dpy) {
        XSync(dpy_, False); // earlier requests' errors still go where they belong
        errors_ = 0;
        previous_ = XSetErrorHandler(&CountedErrors::count);
    }
    ~CountedErrors() {
        XSync(dpy_, False);
        XSetErrorHandler(previous_);
    }
    CountedErrors(const CountedErrors&) = delete;
    CountedErrors& operator=(const CountedErrors&) = delete;
    bool any() {
        XSync(dpy_, False);
        return errors_ > 0;
    }

private:
    static int count(Display*, XErrorEvent*) {
        ++errors_;
        return 0;
    }
    static inline int errors_ = 0;
    Display* dpy_;
    XErrorHandler previous_ = nullptr;
};

// Whether a window manager that follows the EWMH runs and answers _NET_REQUEST_FRAME_EXTENTS. One
// that has gone leaves its properties on the root behind, naming a window that no longer exists.
struct Manager {
    bool running = false;
    bool answers_requests = false;
};

Manager window_manager(Display* dpy) {
    Manager m;
    Window root = DefaultRootWindow(dpy);
    std::vector<long> check = long_items(dpy, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
    if (check.empty() || check[0] == 0) return m;
    std::vector<long> itself;
    {
        CountedErrors errors(dpy);
        itself = long_items(dpy, static_cast<Window>(check[0]), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
        if (errors.any()) return m;
    }
    if (itself.empty() || itself[0] != check[0]) return m;
    m.running = true;
    Atom request = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", True);
    std::vector<long> supported = long_items(dpy, root, "_NET_SUPPORTED", XA_ATOM);
    m.answers_requests = request != None && std::count(supported.begin(), supported.end(), static_cast<long>(request));
    return m;
}

// `w` or the nearest window above it that carries WM_CLASS (Tk's wrapper, made at the first map, which
// the window manager manages); None when there is none below the root.
Window managed_window(Display* dpy, Window w) {
    while (w != None) {
        XClassHint hint{};
        if (XGetClassHint(dpy, w, &hint)) {
            XFree(hint.res_name);
            XFree(hint.res_class);
            return w;
        }
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root) return None;
        w = parent;
    }
    return None;
}

FrameExtents from_items(const std::vector<long>& items) {
    // The property's order: left, right, top, bottom.
    return {static_cast<int>(items[0]), static_cast<int>(items[2]), static_cast<int>(items[1]),
            static_cast<int>(items[3])};
}

// Asks the window manager what it puts around `w`, and waits a bounded time for its answer in the
// window's _NET_FRAME_EXTENTS. A manager that does not answer in time is not asked again in this run.
std::optional<FrameExtents> requested_extents(Display* dpy, Window w) {
    static bool unanswered = false;
    if (unanswered) return std::nullopt;
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
    e.xclient.format = 32;
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(dpy);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (true) {
        std::vector<long> items = long_items(dpy, w, "_NET_FRAME_EXTENTS");
        if (items.size() >= 4) return from_items(items);
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    unanswered = true;
    return std::nullopt;
}

} // namespace

std::optional<ScreenArea> announced_work_area(void* display) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy) return std::nullopt;
    Window root = DefaultRootWindow(dpy);
    std::vector<long> areas = long_items(dpy, root, "_NET_WORKAREA");
    std::vector<long> current = long_items(dpy, root, "_NET_CURRENT_DESKTOP");
    size_t desktop = current.empty() || current[0] < 0 ? 0 : static_cast<size_t>(current[0]);
    if (areas.size() < 4 * (desktop + 1)) desktop = 0;
    if (areas.size() < 4) return std::nullopt;
    const long* a = &areas[4 * desktop];
    ScreenArea area{static_cast<int>(a[0]), static_cast<int>(a[1]), static_cast<int>(a[2]), static_cast<int>(a[3])};
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    return area;
}

FrameExtents frame_extents(void* display, unsigned long window) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy || window == 0) return {};
    const Window inner = static_cast<Window>(window);
    // Tk's wrapper holds its own window and, above it, the window's menu bar.
    FrameExtents wrapper{};
    Window client = managed_window(dpy, inner);
    if (client != None && client != inner) {
        XWindowAttributes outer{}, own{};
        int x = 0, y = 0;
        Window child = None;
        if (XGetWindowAttributes(dpy, client, &outer) && XGetWindowAttributes(dpy, inner, &own) &&
            XTranslateCoordinates(dpy, inner, client, 0, 0, &x, &y, &child))
            wrapper = {std::max(x, 0), std::max(y, 0), std::max(outer.width - own.width - x, 0),
                       std::max(outer.height - own.height - y, 0)};
    }
    Manager manager = window_manager(dpy);
    if (!manager.running) return wrapper;
    std::optional<FrameExtents> decorations;
    if (client != None) {
        std::vector<long> items = long_items(dpy, client, "_NET_FRAME_EXTENTS");
        if (items.size() >= 4) decorations = from_items(items);
    }
    if (!decorations && manager.answers_requests) {
        if (client != None) {
            decorations = requested_extents(dpy, client);
        } else {
            // Before the first map Tk has made no window for the manager to look at: one of our own,
            // never shown, stands in for it.
            XSetWindowAttributes attributes{};
            Window stand_in = XCreateWindow(dpy, DefaultRootWindow(dpy), 0, 0, 100, 100, 0, CopyFromParent, InputOutput,
                                            CopyFromParent, 0, &attributes);
            decorations = requested_extents(dpy, stand_in);
            XDestroyWindow(dpy, stand_in);
            XFlush(dpy);
        }
    }
    if (!decorations) return wrapper;
    return {wrapper.left + decorations->left, wrapper.top + decorations->top, wrapper.right + decorations->right,
            wrapper.bottom + decorations->bottom};
}

} // namespace platform
