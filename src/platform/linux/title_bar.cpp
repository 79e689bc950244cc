// X11: window managers and decorations that follow GTK read the theme variant of a window from the
// _GTK_THEME_VARIANT property of the client window they manage: the one that carries WM_CLASS. Tk
// keeps that window (its wrapper) above the top-level's own window and makes it at the first map;
// with a reparenting window manager the manager's frame sits above the wrapper in turn.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "core/error.hpp"
#include "platform/title_bar.hpp"

namespace platform {
namespace {

bool has_class(Display* dpy, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, w, &hint)) return false;
    XFree(hint.res_name);
    XFree(hint.res_class);
    return true;
}

// `w` or the nearest window above it that carries WM_CLASS; None when there is none below the root.
Window managed_window(Display* dpy, Window w) {
    while (w != None) {
        if (has_class(dpy, w)) return w;
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root) return None;
        w = parent;
    }
    return None;
}

} // namespace

bool set_dark_title_bar(void* display, unsigned long window) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy || window == 0) throw core::Error("no window to set the title bar of", "OSError");
    Window target = managed_window(dpy, static_cast<Window>(window));
    if (target == None) return false;
    Atom variant = XInternAtom(dpy, "_GTK_THEME_VARIANT", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    if (variant == None || utf8 == None) throw core::Error("the X server has no _GTK_THEME_VARIANT atom", "OSError");
    static const unsigned char dark[] = "dark";
    XChangeProperty(dpy, target, variant, utf8, 8, PropModeReplace, dark, 4);
    XFlush(dpy);
    return true;
}

} // namespace platform
