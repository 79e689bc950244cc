// X11: window managers and decorations that follow GTK read the theme variant of a window from the
// _GTK_THEME_VARIANT property of its outer (wrapper) window.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "core/error.hpp"
#include "platform/title_bar.hpp"

namespace platform {

void set_dark_title_bar(void* display, unsigned long frame) {
    auto* dpy = static_cast<Display*>(display);
    if (!dpy || frame == 0) throw core::Error("no window to set the title bar of", "OSError");
    Atom variant = XInternAtom(dpy, "_GTK_THEME_VARIANT", False);
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    if (variant == None || utf8 == None) throw core::Error("the X server has no _GTK_THEME_VARIANT atom", "OSError");
    static const unsigned char dark[] = "dark";
    XChangeProperty(dpy, static_cast<Window>(frame), variant, utf8, 8, PropModeReplace, dark, 4);
    XFlush(dpy);
}

} // namespace platform
