/*
 * Climbs from a window through its parents until one has a class hint.
 */
#include "platform/linux/managed_window.hpp"

#include <X11/Xutil.h>

namespace platform::x11 {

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
        // A child of the root without a class ends the climb, so the root is not tested in its
        // turn.
        if (parent == root) return None;
        w = parent;
    }
    return None;
}

} // namespace platform::x11
