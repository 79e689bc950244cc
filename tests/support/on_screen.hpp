#pragma once
// What the user sees of the program's windows, read from the window system rather than from what the
// program asked Tk for: a top-level window's frame (its title, whether it shows, its icon, whether it
// can be resized), a pixel as the screen shows it, the frame's close button, and the standard message
// boxes. On X11 Tk draws the boxes itself and the window manager reads the frame's properties; on
// Windows the boxes are the system's own and the frame is a window of the system's, read through
// Win32. Both sides give the same answers to the same questions, so the window tests read the same on
// both systems.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ui/host.hpp"

#ifdef _WIN32
#include "support/windows_headers.hpp"
#else
#include <X11/extensions/Xcomposite.h>

#include "support/x_windows.hpp"
#endif

namespace testing_support {

// ---- Tk's own view of a window (the same on both systems) ----

inline int tk_number(ui::Host& h, const ui::Words& words) { return static_cast<int>(std::stod(h.str(words))); }

// The top-level windows of the run (the root among them).
inline std::vector<std::string> toplevels(ui::Host& h) {
    std::vector<std::string> out, pending{"."};
    while (!pending.empty()) {
        std::string w = pending.back();
        pending.pop_back();
        if (h.str({"winfo", "toplevel", w}) == w) out.push_back(w);
        for (const ui::Obj& c : h.call({"winfo", "children", w}).elements()) pending.push_back(c.str());
    }
    return out;
}

// The shown top-level window titled `title` (empty when there is none).
inline std::string toplevel_titled(ui::Host& h, const std::string& title) {
    for (const std::string& w : toplevels(h))
        if (h.str({"wm", "title", w}) == title && h.str({"winfo", "ismapped", w}) == "1") return w;
    return "";
}

// What is wrong with top-level `top` as shown: a line for each widget outside it, each text widget
// given less than it asks for, each canvas text cut at the canvas's sides.
inline std::vector<std::string> faults_of(ui::Host& h, const std::string& top) {
    static const std::set<std::string> texts{"Label",       "Button",       "Message",   "Entry",
                                             "TLabel",      "TButton",      "TEntry",    "Checkbutton",
                                             "Radiobutton", "TCheckbutton", "TCombobox", "Spinbox"};
    auto number = [&h](const ui::Words& words) { return tk_number(h, words); };
    std::vector<std::string> faults;
    int top_w = number({"winfo", "width", top}), top_h = number({"winfo", "height", top});
    int top_x = number({"winfo", "rootx", top}), top_y = number({"winfo", "rooty", top});
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        std::string w = pending.back();
        pending.pop_back();
        for (const ui::Obj& c : h.call({"winfo", "children", w}).elements())
            if (h.str({"winfo", "toplevel", c.str()}) == top) pending.push_back(c.str());
        if (w == top || h.str({"winfo", "ismapped", w}) != "1") continue;
        std::string cls = h.str({"winfo", "class", w});
        int x = number({"winfo", "rootx", w}) - top_x, y = number({"winfo", "rooty", w}) - top_y;
        int width = number({"winfo", "width", w}), height = number({"winfo", "height", w});
        std::string where = w + " (" + cls + ") at " + std::to_string(x) + "," + std::to_string(y) + " " +
                            std::to_string(width) + "x" + std::to_string(height);
        if (x < 0 || y < 0 || x + width > top_w || y + height > top_h)
            faults.push_back(where + " is outside " + std::to_string(top_w) + "x" + std::to_string(top_h));
        if (texts.count(cls)) {
            int asks_w = number({"winfo", "reqwidth", w}), asks_h = number({"winfo", "reqheight", w});
            if (width < asks_w || height < asks_h)
                faults.push_back(where + " asks for " + std::to_string(asks_w) + "x" + std::to_string(asks_h));
        }
        if (cls == "Canvas") {
            double left = std::stod(h.str({w, "canvasx", 0})), right = std::stod(h.str({w, "canvasx", width}));
            for (const ui::Obj& item : h.call({w, "find", "all"}).elements()) {
                if (h.str({w, "type", item}) != "text" || h.str({w, "itemcget", item, "-text"}).empty()) continue;
                auto box = h.call({w, "bbox", item}).elements();
                if (box.size() == 4 && (std::stod(box[0].str()) < left || std::stod(box[2].str()) > right))
                    faults.push_back(where + ": its text '" + h.str({w, "itemcget", item, "-text"}) + "' is cut");
            }
        }
    }
    return faults;
}

// ---- the frame of a top-level window, as the desktop shows it ----

#ifdef _WIN32
// A window's icon as the desktop has it: its large picture (on X11, x_windows.hpp's: the first one).
struct WindowIcon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t pixels = 0; // items after the size
    std::size_t opaque = 0; // pixels with full alpha
};
#endif

struct ShownWindow {
    std::string title; // the frame's title
    int x = 0, y = 0, width = 0, height = 0; // the frame's place and size on the screen
    bool viewable = false;
    bool fixed_size = false; // the frame offers no resizing (its smallest and largest sizes are one)
    WindowIcon icon;
};

#ifdef _WIN32
namespace on_screen_detail {

inline std::wstring wide(const std::string& s) {
    const int n = static_cast<int>(s.size());
    std::wstring out(static_cast<size_t>(MultiByteToWideChar(CP_UTF8, 0, s.data(), n, nullptr, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), n, out.data(), static_cast<int>(out.size()));
    return out;
}

inline std::string utf8(const std::wstring& s) {
    const int n = static_cast<int>(s.size());
    std::string out(static_cast<size_t>(WideCharToMultiByte(CP_UTF8, 0, s.data(), n, nullptr, 0, nullptr, nullptr)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s.data(), n, out.data(), static_cast<int>(out.size()), nullptr, nullptr);
    return out;
}

inline std::string text_of(HWND w) {
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    return utf8(text);
}

inline std::string class_of(HWND w) {
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    return utf8(name);
}

// Tk's own window of `path` (`winfo id` is its HWND on Windows).
inline HWND window_of(ui::Host& h, const std::string& path) {
    return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(std::stoull(h.str({"winfo", "id", path}), nullptr, 0)));
}

// The frame the system draws around top-level `path`: the top-level window holding Tk's.
inline HWND frame_of(ui::Host& h, const std::string& path) { return GetAncestor(window_of(h, path), GA_ROOT); }

inline WindowIcon icon_of(HWND frame) {
    WindowIcon out;
    HICON icon = reinterpret_cast<HICON>(SendMessageW(frame, WM_GETICON, ICON_BIG, 0));
    if (!icon) icon = reinterpret_cast<HICON>(SendMessageW(frame, WM_GETICON, ICON_SMALL, 0));
    if (!icon) icon = reinterpret_cast<HICON>(GetClassLongPtrW(frame, GCLP_HICON));
    ICONINFO info{};
    if (!icon || !GetIconInfo(icon, &info)) return out;
    BITMAP bitmap{};
    if (info.hbmColor && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
        BITMAPINFO bi{};
        bi.bmiHeader.biSize = sizeof bi.bmiHeader;
        bi.bmiHeader.biWidth = bitmap.bmWidth;
        bi.bmiHeader.biHeight = -bitmap.bmHeight;
        bi.bmiHeader.biPlanes = 1;
        bi.bmiHeader.biBitCount = 32;
        bi.bmiHeader.biCompression = BI_RGB;
        std::vector<std::uint32_t> pixels(static_cast<size_t>(bitmap.bmWidth) * static_cast<size_t>(bitmap.bmHeight));
        HDC dc = GetDC(nullptr);
        int rows =
            GetDIBits(dc, info.hbmColor, 0, static_cast<UINT>(bitmap.bmHeight), pixels.data(), &bi, DIB_RGB_COLORS);
        ReleaseDC(nullptr, dc);
        if (rows == bitmap.bmHeight) {
            out.width = static_cast<std::uint32_t>(bitmap.bmWidth);
            out.height = static_cast<std::uint32_t>(bitmap.bmHeight);
            out.pixels = pixels.size();
            for (std::uint32_t p : pixels)
                if ((p >> 24) == 0xff) ++out.opaque;
        }
    }
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
    return out;
}

} // namespace on_screen_detail

// The frame around top-level `path` as the desktop shows it; nothing when it has none yet.
inline std::optional<ShownWindow> shown_window(ui::Host& h, const std::string& path) {
    HWND frame = on_screen_detail::frame_of(h, path);
    if (!frame) return std::nullopt;
    ShownWindow shown;
    shown.title = on_screen_detail::text_of(frame);
    RECT r{};
    GetWindowRect(frame, &r);
    shown.x = r.left;
    shown.y = r.top;
    shown.width = r.right - r.left;
    shown.height = r.bottom - r.top;
    shown.viewable = IsWindowVisible(frame) != 0;
    LONG_PTR style = GetWindowLongPtrW(frame, GWL_STYLE);
    shown.fixed_size = (style & (WS_THICKFRAME | WS_MAXIMIZEBOX)) == 0;
    shown.icon = on_screen_detail::icon_of(frame);
    return shown;
}

// The properties only X11's window managers read (the window class, GTK's theme variant): Windows has
// none. Its application identity belongs to the process, and its dark title bar is an attribute the
// desktop window manager keeps (asked for by the title-bar side, whose tests check the call).
struct WindowManagerProperties {
    std::string res_name, res_class;
    std::optional<std::string> theme_variant;
};
inline std::optional<WindowManagerProperties> window_manager_properties(ui::Host&, const std::string&) {
    return std::nullopt;
}

// What the frame's close button does: the system's close command to the frame.
inline void press_close(ui::Host& h, const std::string& path) {
    PostMessageW(on_screen_detail::frame_of(h, path), WM_SYSCOMMAND, SC_CLOSE, 0);
}

// The colour of the pixel at (x, y) of `widget` as the screen shows it, "#rrggbb".
inline std::string screen_pixel(ui::Host& h, const std::string& widget, int x, int y) {
    HWND w = on_screen_detail::window_of(h, widget);
    HDC dc = GetDC(w);
    COLORREF c = GetPixel(dc, x, y);
    ReleaseDC(w, dc);
    if (c == CLR_INVALID) return "none";
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", GetRValue(c), GetGValue(c), GetBValue(c));
    return text;
}

// Keeps what top-level `path` shows readable while other windows cover it. The system keeps every
// top-level window's drawing of its own (a surface per window), which GetPixel reads: nothing to do.
inline void keep_drawing_readable(ui::Host&, const std::string&) {}

#else

// The frame around top-level `path` as the window manager knows it (the window that carries
// WM_CLASS); nothing when it has none yet.
inline std::optional<ShownWindow> shown_window(ui::Host& h, const std::string& path) {
    auto* dpy = static_cast<Display*>(h.native_display());
    auto managed = managed_window_holding(dpy, std::stoul(h.str({"winfo", "id", path}), nullptr, 0));
    if (!managed) return std::nullopt;
    ShownWindow shown;
    shown.title = managed->title;
    XWindowAttributes attributes{};
    Window child = None;
    if (XGetWindowAttributes(dpy, managed->id, &attributes) &&
        XTranslateCoordinates(dpy, managed->id, DefaultRootWindow(dpy), 0, 0, &shown.x, &shown.y, &child)) {
        shown.width = attributes.width + 2 * attributes.border_width;
        shown.height = attributes.height + 2 * attributes.border_width;
    }
    shown.viewable = managed->viewable;
    XSizeHints hints{};
    long supplied = 0;
    shown.fixed_size = XGetWMNormalHints(dpy, managed->id, &hints, &supplied) && (hints.flags & PMinSize) &&
                       (hints.flags & PMaxSize) && hints.min_width == hints.max_width &&
                       hints.min_height == hints.max_height;
    shown.icon = window_icon(dpy, managed->id);
    return shown;
}

// The properties only X11's window managers read: the window class (WM_CLASS) and GTK's theme
// variant (the dark title bar on X11).
struct WindowManagerProperties {
    std::string res_name, res_class;
    std::optional<std::string> theme_variant;
};
inline std::optional<WindowManagerProperties> window_manager_properties(ui::Host& h, const std::string& path) {
    auto* dpy = static_cast<Display*>(h.native_display());
    auto managed = managed_window_holding(dpy, std::stoul(h.str({"winfo", "id", path}), nullptr, 0));
    if (!managed) return std::nullopt;
    return WindowManagerProperties{managed->res_name, managed->res_class,
                                   utf8_property(dpy, managed->id, "_GTK_THEME_VARIANT")};
}

// What a window manager's close button does: asks the window it manages to close (WM_DELETE_WINDOW).
inline void press_close(ui::Host& h, const std::string& path) {
    auto* dpy = static_cast<Display*>(h.native_display());
    if (auto managed = managed_window_holding(dpy, std::stoul(h.str({"winfo", "id", path}), nullptr, 0)))
        request_close(dpy, managed->id);
}

// Keeps what top-level `path` shows off the screen as well (the Composite extension), so that its
// pixels are read as the program drew them even when windows of tests running beside this one cover
// it on the shared screen.
inline void keep_drawing_readable(ui::Host& h, const std::string& path) {
    auto* dpy = static_cast<Display*>(h.native_display());
    int event_base = 0, error_base = 0;
    ASSERT_TRUE(XCompositeQueryExtension(dpy, &event_base, &error_base));
    Window frame = std::stoul(h.str({"wm", "frame", path}), nullptr, 0);
    XCompositeRedirectSubwindows(dpy, frame, CompositeRedirectAutomatic);
    XCompositeRedirectWindow(dpy, frame, CompositeRedirectAutomatic);
    // Drawn again from scratch into the storage it has now.
    h.call({"wm", "withdraw", path});
    h.update();
    h.call({"wm", "deiconify", path});
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (h.str({"winfo", "ismapped", path}) != "1" && std::chrono::steady_clock::now() < end)
        if (!h.do_one_event(false)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    XSync(dpy, False);
    h.update();
}

// The colour of the pixel at (x, y) of `widget` as the X server shows it, "#rrggbb".
inline std::string screen_pixel(ui::Host& h, const std::string& widget, int x, int y) {
    auto* dpy = static_cast<Display*>(h.native_display());
    Window id = std::stoul(h.str({"winfo", "id", widget}), nullptr, 0);
    XImage* image = XGetImage(dpy, id, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return "none";
    unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    char text[8];
    std::snprintf(text, sizeof text, "#%06lx", p & 0xffffff);
    return text;
}

#endif

// ---- the standard message boxes ----

// A standard message box of the run, as the user sees it.
struct StandardBox {
    std::string window; // its top-level window where Tk draws it (X11); empty where the system draws it
    std::string text;
    bool viewable = false;
    int width = 0;          // the size the box takes (X11: what Tk asks for it)
    int height = 0;
    int message_bottom = 0; // where its message ends, from the box's top
    // Parts of it outside it, and texts given less room than they ask for.
    std::vector<std::string> faults;
};

#ifdef _WIN32
namespace on_screen_detail {

// The system's box titled `title` that this thread shows.
inline HWND box_titled(const std::string& title) {
    struct Search {
        std::wstring title;
        HWND found = nullptr;
    } search{wide(title)};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND w, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t caption[256] = {};
            GetWindowTextW(w, caption, 256);
            if (class_of(w) == "#32770" && s->title == caption) {
                s->found = w;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The room `text` asks for in window `w`'s font, wrapped at `width` (0: on one line).
inline SIZE room_for(HWND w, const std::string& text, int width, UINT format) {
    HDC dc = GetDC(w);
    HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(w, WM_GETFONT, 0, 0)));
    RECT r{0, 0, width, 0};
    std::wstring t = wide(text);
    DrawTextW(dc, t.c_str(), static_cast<int>(t.size()), &r, format | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(w, dc);
    return {r.right - r.left, r.bottom - r.top};
}

} // namespace on_screen_detail

// The system's message box titled `title` that the run shows; nothing when there is none.
inline std::optional<StandardBox> standard_box(ui::Host&, const std::string& title) {
    using namespace on_screen_detail;
    HWND box = box_titled(title);
    if (!box) return std::nullopt;
    StandardBox shown;
    shown.viewable = IsWindowVisible(box) != 0;
    RECT frame{}, client{};
    GetWindowRect(box, &frame);
    GetClientRect(box, &client);
    MapWindowPoints(box, nullptr, reinterpret_cast<POINT*>(&client), 2);
    shown.width = frame.right - frame.left;
    shown.height = frame.bottom - frame.top;
    struct Parts {
        std::vector<HWND> children;
    } parts;
    EnumChildWindows(
        box,
        [](HWND w, LPARAM data) -> BOOL {
            reinterpret_cast<Parts*>(data)->children.push_back(w);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&parts));
    for (HWND part : parts.children) {
        if (!IsWindowVisible(part)) continue;
        RECT r{};
        GetWindowRect(part, &r);
        std::string cls = class_of(part), text = text_of(part);
        std::string where = cls + " '" + text + "' at " + std::to_string(r.left - client.left) + "," +
                            std::to_string(r.top - client.top) + " " + std::to_string(r.right - r.left) + "x" +
                            std::to_string(r.bottom - r.top);
        if (r.left < client.left || r.top < client.top || r.right > client.right || r.bottom > client.bottom)
            shown.faults.push_back(where + " is outside " + std::to_string(client.right - client.left) + "x" +
                                   std::to_string(client.bottom - client.top));
        LONG_PTR style = GetWindowLongPtrW(part, GWL_STYLE);
        if (cls == "Static" && (style & SS_TYPEMASK) != SS_ICON && !text.empty()) {
            // The message: wrapped at its own width, as the box lays it out.
            UINT format = DT_WORDBREAK | DT_EXPANDTABS | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
            RECT inside{};
            GetClientRect(part, &inside);
            SIZE asks = room_for(part, text, inside.right, format);
            if (asks.cx > inside.right || asks.cy > inside.bottom)
                shown.faults.push_back(where + " asks for " + std::to_string(asks.cx) + "x" + std::to_string(asks.cy));
            if (shown.text.empty()) {
                shown.text = text;
                shown.message_bottom = r.top - frame.top + asks.cy;
            }
        } else if (cls == "Button") {
            RECT inside{};
            GetClientRect(part, &inside);
            SIZE asks = room_for(part, text, 0, DT_SINGLELINE);
            if (asks.cx > inside.right || asks.cy > inside.bottom)
                shown.faults.push_back(where + " asks for " + std::to_string(asks.cx) + "x" + std::to_string(asks.cy));
        }
    }
    return shown;
}

// Presses the box's button `button` ("ok", "yes", "no", "cancel") as the user would.
inline bool press_box_button(ui::Host&, const std::string& title, const std::string& button) {
    HWND box = on_screen_detail::box_titled(title);
    int id = button == "ok" ? IDOK : button == "yes" ? IDYES : button == "no" ? IDNO : IDCANCEL;
    HWND control = box ? GetDlgItem(box, id) : nullptr;
    return control && PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

#else

// Tk's box titled `title` that the run shows; nothing when there is none.
inline std::optional<StandardBox> standard_box(ui::Host& h, const std::string& title) {
    std::string box;
    for (const std::string& w : toplevels(h))
        if (h.str({"wm", "title", w}) == title && h.str({"winfo", "class", w}) == "Dialog") box = w;
    if (box.empty()) return std::nullopt;
    StandardBox shown;
    shown.window = box;
    shown.viewable = h.str({"winfo", "viewable", box}) == "1";
    const std::string message = box + ".msg";
    shown.text = h.str({message, "cget", "-text"});
    shown.width = tk_number(h, {"winfo", "reqwidth", box});
    shown.height = tk_number(h, {"winfo", "reqheight", box});
    shown.message_bottom = tk_number(h, {"winfo", "y", message}) + tk_number(h, {"winfo", "reqheight", message});
    shown.faults = faults_of(h, box);
    return shown;
}

// Presses the box's button `button` ("ok", "yes", "no", "cancel") as the user would.
inline bool press_box_button(ui::Host& h, const std::string& title, const std::string& button) {
    for (const std::string& w : toplevels(h))
        if (h.str({"wm", "title", w}) == title && h.str({"winfo", "class", w}) == "Dialog" &&
            h.window_exists(w + "." + button)) {
            h.call({w + "." + button, "invoke"});
            return true;
        }
    return false;
}

#endif

// Runs `fn` with the standard box titled `title` once it shows, from the event loop (inside the box's
// wait). Where the system draws its boxes, its wait runs events before the box exists: looked for
// again every 20 ms, at most `tries` times.
inline void on_box(ui::Host& h, const std::string& title, std::function<void(const StandardBox&)> fn,
                   int tries = 250) {
    auto look = [&h, title, fn = std::move(fn), tries](const std::vector<std::string>&) mutable {
        auto box = standard_box(h, title);
        if (box && box->viewable) {
            h.call({"update"});
            fn(standard_box(h, title).value_or(*box));
        } else if (tries > 1) {
            on_box(h, title, std::move(fn), tries - 1);
        }
    };
    std::string command = h.add_command(std::move(look));
    h.call({"after", 20, ui::Host::script({command})});
}

} // namespace testing_support
