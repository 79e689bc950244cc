#pragma once
// What the window manager sees of a program's windows, read straight from the X server: the top-level
// windows with their class, title and stacking order, their properties, and the close request a window
// manager sends. Also a virtual screen of a test's own, so that a test of the built program sees only
// that program's windows.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

// A window as the window manager knows it: the one that carries WM_CLASS.
struct ManagedWindow {
    Window id = None;
    std::string res_name;
    std::string res_class;
    std::string title; // _NET_WM_NAME
    bool viewable = false;
};

inline std::optional<std::string> utf8_property(Display* dpy, Window w, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1 << 16, False, AnyPropertyType, &type, &format,
                           &items, &after, &data) != Success ||
        type == None) {
        if (data) XFree(data);
        return std::nullopt;
    }
    std::string text(reinterpret_cast<char*>(data), items);
    XFree(data);
    return text;
}

// A property of 32-bit items (CARDINAL), each as its 32 bits (Xlib hands them out as longs, sign
// extended).
inline std::vector<std::uint32_t> cardinal_property(Display* dpy, Window w, const char* name) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<std::uint32_t> out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1 << 24, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success &&
        format == 32) {
        const long* values = reinterpret_cast<const long*>(data);
        for (unsigned long i = 0; i < items; ++i) out.push_back(static_cast<std::uint32_t>(values[i]));
    }
    if (data) XFree(data);
    return out;
}

inline std::optional<ManagedWindow> managed_window(Display* dpy, Window w) {
    XClassHint hint{};
    if (!XGetClassHint(dpy, w, &hint)) return std::nullopt;
    ManagedWindow m;
    m.id = w;
    m.res_name = hint.res_name ? hint.res_name : "";
    m.res_class = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    m.title = utf8_property(dpy, w, "_NET_WM_NAME").value_or("");
    XWindowAttributes attributes{};
    m.viewable = XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state == IsViewable;
    return m;
}

// The managed windows on the screen, from the top of the stacking order down. Without a window manager
// they are the root window's children.
inline std::vector<ManagedWindow> managed_windows(Display* dpy) {
    Window root = None, parent = None, *children = nullptr;
    unsigned int count = 0;
    std::vector<ManagedWindow> out;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return out;
    for (unsigned int i = count; i-- > 0;)
        if (auto m = managed_window(dpy, children[i])) out.push_back(*m);
    if (children) XFree(children);
    return out;
}

// The managed window that holds the X window `inner` (Tk's `winfo id` of a top-level window).
inline std::optional<ManagedWindow> managed_window_holding(Display* dpy, Window inner) {
    for (Window w = inner; w != None;) {
        if (auto m = managed_window(dpy, w)) return m;
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (parent == root) break;
        w = parent;
    }
    return std::nullopt;
}

// What a window manager's close button does: asks the window to close (WM_DELETE_WINDOW).
inline void request_close(Display* dpy, Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, w, False, NoEventMask, &e);
    XFlush(dpy);
}

// The window icon of a managed window (_NET_WM_ICON): its first picture.
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t pixels = 0; // items after the size
    std::size_t opaque = 0; // pixels with full alpha
};

inline WindowIcon window_icon(Display* dpy, Window w) {
    std::vector<std::uint32_t> data = cardinal_property(dpy, w, "_NET_WM_ICON");
    WindowIcon icon;
    if (data.size() < 2) return icon;
    icon.width = data[0];
    icon.height = data[1];
    icon.pixels = data.size() - 2;
    for (size_t i = 2; i < data.size(); ++i)
        if ((data[i] >> 24) == 0xff) ++icon.opaque;
    return icon;
}

// A virtual screen (Xvfb) of the test's own, with a connection to it. Windows of the program under test
// come and go while the test looks at them: errors about windows that are gone are ignored.
class PrivateDisplay {
public:
    // `screen` is Xvfb's "WIDTHxHEIGHTxDEPTH".
    explicit PrivateDisplay(const std::string& screen = "1600x1000x24") {
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        int fds[2];
        if (::pipe(fds) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&fa, fds[0]);
        std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", screen, "-nolisten", "tcp"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "Xvfb", &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        // Xvfb writes its display number once it accepts connections.
        std::string number;
        char c;
        while (pid_ > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        dpy_ = XOpenDisplay(name_.c_str());
    }
    ~PrivateDisplay() {
        if (dpy_) XCloseDisplay(dpy_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool ok() const { return dpy_ != nullptr; }
    const std::string& name() const { return name_; }
    Display* display() const { return dpy_; }

private:
    pid_t pid_ = -1;
    std::string name_;
    Display* dpy_ = nullptr;
};

} // namespace testing_support
