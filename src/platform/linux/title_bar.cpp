// X11: window managers and decorations that follow GTK read the theme variant of a window from the
// _GTK_THEME_VARIANT property of the client window they manage: the one that carries WM_CLASS. Tk
// keeps that window (its wrapper) above the top-level's own window and makes it at the first map;
// with a reparenting window manager the manager's frame sits above the wrapper in turn.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "core/error.hpp"
#include "platform/linux/managed_window.hpp"
#include "platform/title_bar.hpp"

namespace platform {

bool set_dark_title_bar(void* display, unsigned long window) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy || window == 0) throw core::Error("no window to set the title bar of", "OSError");
    Window target = x11::managed_window(dpy, static_cast<Window>(window));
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
