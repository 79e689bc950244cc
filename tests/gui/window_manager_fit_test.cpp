// Every window under a window manager that decorates windows (openbox), with panels of the test's own
// at the screen's edges: each frame lies in the work area the manager works out, frames reaching past it
// move in, and the frame a window will have is known before it shows. X11's own: the Windows side's
// frames and work area have tests of their own (WorkArea.* under wine).
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shell/tool_bar.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/every_window.hpp"
#include "support/own_screen.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/x_windows.hpp"
#include "ui/screen_fit.hpp"

using testing_support::AppRun;
using testing_support::every_window;
using testing_support::pump_until;
using testing_support::with_every_window;

namespace {

int number(ui::Host& h, const ui::Words& words) { return testing_support::tk_number(h, words); }

} // namespace

namespace {

// What the desktop of a virtual screen holds besides the program.
struct Desktop {
    // _NET_WORKAREA as the test itself announces it (x, y, width, height), without a window manager.
    std::vector<long> work_area;
    // A window manager that decorates windows (openbox), with panels of the test's own at the screen's
    // edges: each panel's _NET_WM_STRUT_PARTIAL (left, right, top, bottom and their ranges), from which
    // the manager works out the work area.
    bool window_manager = false;
    std::vector<std::vector<long>> panels;
};

// The struts of a panel along one edge of a `width`x`height` screen, `size` pixels thick.
std::vector<long> panel_at(const std::string& edge, long size, long width, long height) {
    if (edge == "left") return {size, 0, 0, 0, 0, height - 1, 0, 0, 0, 0, 0, 0};
    if (edge == "right") return {0, size, 0, 0, 0, 0, 0, height - 1, 0, 0, 0, 0};
    if (edge == "top") return {0, 0, size, 0, 0, 0, 0, 0, 0, width - 1, 0, 0};
    return {0, 0, 0, size, 0, 0, 0, 0, 0, 0, 0, width - 1};
}

// A window manager that decorates windows, running on `dpy` (the display DISPLAY names) until the
// object ends: openbox with its own settings, not a user's, and its log in a folder of its own.
class WindowManager {
public:
    explicit WindowManager(Display* dpy) {
        std::vector<std::string> env{"XDG_CONFIG_HOME=" + (own_ / "config").string(),
                                     "XDG_CACHE_HOME=" + (own_ / "cache").string(),
                                     "XDG_CONFIG_DIRS=/etc/xdg"};
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.rfind("XDG_CONFIG_", 0) != 0 && entry.rfind("XDG_CACHE_HOME=", 0) != 0) env.push_back(entry);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> args{"openbox", "--sm-disable"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "openbox", &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        // It manages the screen once it announces itself on the root window, and answers requests once
        // its start is over: asked what it puts around a window, it tells.
        for (int i = 0; pid_ > 0 && i < 1000 && !running(dpy); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        running_ = pid_ > 0 && running(dpy) && answers(dpy);
    }
    ~WindowManager() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    WindowManager(const WindowManager&) = delete;
    WindowManager& operator=(const WindowManager&) = delete;
    bool ok() const { return running_; }

private:
    // Asked again and again: what comes while it starts may be dropped.
    static bool answers(Display* dpy) {
        Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
        bool answered = false;
        for (int i = 0; i < 1000 && !answered; ++i) {
            if (i % 10 == 0) {
                XEvent e{};
                e.xclient.type = ClientMessage;
                e.xclient.window = probe;
                e.xclient.message_type = XInternAtom(dpy, "_NET_REQUEST_FRAME_EXTENTS", False);
                e.xclient.format = 32;
                XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
                XFlush(dpy);
            }
            answered = testing_support::cardinal_property(dpy, probe, "_NET_FRAME_EXTENTS").size() == 4;
            if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        XDestroyWindow(dpy, probe);
        XSync(dpy, False);
        return answered;
    }
    static bool running(Display* dpy) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        bool announced = XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False),
                                            0, 1, False, XA_WINDOW, &type, &format, &items, &after, &data) == Success &&
                         type == XA_WINDOW && items == 1;
        if (data) XFree(data);
        return announced;
    }
    testing_support::TempDir own_;
    pid_t pid_ = -1;
    bool running_ = false;
};

// The work area the window manager announces.
std::vector<long> work_area_of(Display* dpy) {
    std::vector<std::uint32_t> items = testing_support::cardinal_property(dpy, DefaultRootWindow(dpy), "_NET_WORKAREA");
    if (items.size() < 4) return {};
    return {items[0], items[1], items[2], items[3]};
}

// A virtual screen of the test's own (`screen` as Xvfb takes it) with `desktop` on it, and the program
// started on it.
struct SmallScreen : testing_support::OwnScreen {
    testing_support::PrivateDisplay display;
    std::unique_ptr<WindowManager> manager;
    std::vector<Window> panels;
    std::optional<testing_support::ScopedEnv> env;
    bool ready = false;

    SmallScreen(const std::string& screen, const Desktop& desktop) : display(screen) {
        if (!display.ok()) return;
        Display* dpy = display.display();
        Window root = DefaultRootWindow(dpy);
        std::vector<long> work_area = desktop.work_area;
        if (!work_area.empty())
            XChangeProperty(dpy, root, XInternAtom(dpy, "_NET_WORKAREA", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(work_area.data()), static_cast<int>(work_area.size()));
        XSync(dpy, False);
        env.emplace("DISPLAY", display.name());
        if (desktop.window_manager) {
            manager = std::make_unique<WindowManager>(dpy);
            if (!manager->ok()) return;
            std::vector<long> before = work_area_of(dpy);
            for (std::vector<long> strut : desktop.panels) {
                Window panel = XCreateSimpleWindow(dpy, root, 0, 0, 10, 10, 0, 0, 0);
                long dock = static_cast<long>(XInternAtom(dpy, "_NET_WM_WINDOW_TYPE_DOCK", False));
                XChangeProperty(dpy, panel, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(&dock), 1);
                XChangeProperty(dpy, panel, XInternAtom(dpy, "_NET_WM_STRUT_PARTIAL", False), XA_CARDINAL, 32,
                                PropModeReplace, reinterpret_cast<unsigned char*>(strut.data()),
                                static_cast<int>(strut.size()));
                XMapWindow(dpy, panel);
                panels.push_back(panel);
            }
            XSync(dpy, False);
            // The manager takes the panels' edges out of the work area.
            for (int i = 0; !desktop.panels.empty() && i < 1000 && work_area_of(dpy) == before; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ready = true;
    }
    std::string unready() const override {
        return ready ? "" : display.ok() ? "no window manager" : "no virtual screen";
    }
};

// Runs `check` with the program on a virtual screen of its own with `desktop` on it, in a process of
// its own.
void on_own_screen(const std::string& screen, const Desktop& desktop, const std::function<void()>& check) {
    testing_support::with_own_screen(
        [&]() -> std::unique_ptr<testing_support::OwnScreen> { return std::make_unique<SmallScreen>(screen, desktop); },
        check);
}

// The frame the user sees around top-level window `window` (the window manager's, or Tk's own
// wrapper without one): where it lies on the screen, as x, y, width, height.
std::vector<long> frame_on_screen(ui::Host& h, const std::string& window) {
    auto* dpy = static_cast<Display*>(h.native_display());
    Window w = std::strtoul(h.str({"winfo", "id", window}).c_str(), nullptr, 0);
    while (true) {
        Window root = None, parent = None, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return {};
        if (children) XFree(children);
        if (parent == root) break;
        w = parent;
    }
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a)) return {};
    return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

// Tk's own window of top-level `window` as the X server has it: x, y, width, height on the screen.
std::vector<long> own_window_on_screen(ui::Host& h, const std::string& window) {
    auto* dpy = static_cast<Display*>(h.native_display());
    Window w = std::strtoul(h.str({"winfo", "id", window}).c_str(), nullptr, 0);
    XWindowAttributes a{};
    int x = 0, y = 0;
    Window child = None;
    if (!XGetWindowAttributes(dpy, w, &a) || !XTranslateCoordinates(dpy, w, DefaultRootWindow(dpy), 0, 0, &x, &y, &child))
        return {};
    return {x, y, a.width, a.height};
}

// Whether rectangle `inner` (x, y, width, height) lies inside `outer`.
bool lies_inside(const std::vector<long>& inner, const std::vector<long>& outer) {
    return inner.size() == 4 && outer.size() == 4 && inner[0] >= outer[0] && inner[1] >= outer[1] &&
           inner[0] + inner[2] <= outer[0] + outer[2] && inner[1] + inner[3] <= outer[1] + outer[3];
}

std::string text_of(const std::vector<long>& r) {
    std::string out;
    for (long v : r) out += (out.empty() ? "" : ",") + std::to_string(v);
    return out;
}

} // namespace

namespace {

constexpr long laptop_width = 1366, laptop_height = 768;
const std::string laptop_screen = "1366x768x24";

// The frame of `window` once the window manager has put it where it goes (it moves frames on request,
// after Tk has asked): the first one inside `area`, else the last seen.
std::vector<long> settled_frame(ui::Host& h, const std::string& window, const std::vector<long>& area) {
    std::vector<long> frame;
    pump_until(h, [&] {
        frame = frame_on_screen(h, window);
        return lies_inside(frame, area);
    });
    return frame;
}

} // namespace

TEST(WindowFit, UnderAWindowManagerWithPanelsEveryWindowsFrameLiesInTheWorkArea) {
    struct Case {
        const char* panels;
        std::vector<std::vector<long>> struts;
        std::vector<long> area;
    };
    const long w = laptop_width, h = laptop_height;
    const Case cases[] = {
        {"a panel at the top", {panel_at("top", 30, w, h)}, {0, 30, w, h - 30}},
        {"a panel at the left and one at the bottom",
         {panel_at("left", 60, w, h), panel_at("bottom", 40, w, h)},
         {60, 0, w - 60, h - 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panels);
        on_own_screen(laptop_screen, Desktop{{}, true, c.struts}, [&] {
            AppRun r;
            std::set<std::string> seen;
            with_every_window(r, [&](shell::Vellumry& app, const std::string& title, const std::string& window) {
                ui::Host& h = app.host();
                auto* dpy = static_cast<Display*>(h.native_display());
                std::vector<long> area = work_area_of(dpy);
                ASSERT_EQ(text_of(area), text_of(c.area));
                std::vector<long> frame = settled_frame(h, window, area);
                ASSERT_EQ(frame.size(), 4u) << title;
                EXPECT_TRUE(lies_inside(frame, area)) << title << ": frame " << text_of(frame) << ", work area "
                                                      << text_of(area);
                // The window manager's frame, with its caption above Tk's window.
                EXPECT_GT(frame[3], number(h, {"winfo", "height", window})) << title << " has no caption";
                EXPECT_GT(number(h, {"winfo", "rooty", window}), frame[1]) << title;
                // The window's minimum leaves room for its frame.
                auto minimum = h.call({"wm", "minsize", window}).elements();
                platform::FrameExtents extents = ui::frame_extents(h, window);
                EXPECT_LE(std::stoi(minimum[0].str()) + extents.left + extents.right, area[2]) << title;
                EXPECT_LE(std::stoi(minimum[1].str()) + extents.top + extents.bottom, area[3]) << title;
                seen.insert(title);
                if (window != ".") return;
                // The main window's tool bar, below its canvas, in sight above the bottom panel.
                std::string bar = app.tool_bar().path();
                EXPECT_EQ(h.str({"winfo", "ismapped", bar}), "1");
                EXPECT_LE(number(h, {"winfo", "rooty", bar}) + number(h, {"winfo", "height", bar}), area[1] + area[3]);
            });
            EXPECT_EQ(seen.size(), every_window().size());
        });
    }
}

TEST(WindowFit, UnderAWindowManagerAFrameReachingPastTheWorkAreaMovesInAndOneInsideStays) {
    // A panel of 30 pixels at the top of the screen.
    const std::vector<long> area{0, 30, laptop_width, laptop_height - 30};
    struct Case {
        const char* window;
        int placed_x, placed_y; // where the frame was put before the window was fitted
        int width, height;      // the size asked of the fitting
        // Where the frame's top-left corner ends up; -1: at the work area's far edge.
        int frame_x, frame_y;
    };
    const Case cases[] = {
        {"inside the work area, where it stays", 200, 300, 400, 300, 200, 300},
        {"reaching past the right and the bottom edges", 1200, 600, 400, 300, -1, -1},
        {"over the panel", 100, 0, 400, 300, 100, 30},
        {"growing past the bottom edge", 50, 400, 600, 500, 50, -1},
        {"larger than the screen", 300, 300, 2000, 1200, 0, 30},
    };
    on_own_screen(laptop_screen, Desktop{{}, true, {panel_at("top", 30, laptop_width, laptop_height)}}, [&] {
        auto host = ui::Host::create();
        ui::Host& h = *host;
        ASSERT_EQ(text_of(work_area_of(static_cast<Display*>(h.native_display()))), text_of(area));
        for (const Case& c : cases) {
            SCOPED_TRACE(c.window);
            h.call({"toplevel", ".t"});
            h.call({"frame", ".t.content", "-width", 100, "-height", 80});
            h.call({"pack", ".t.content"});
            h.call({"wm", "geometry", ".t", "+" + std::to_string(c.placed_x) + "+" + std::to_string(c.placed_y)});
            ui::fit_toplevel(h, ".t", c.width, c.height);
            h.call({"update"});
            std::vector<long> frame = settled_frame(h, ".t", area);
            ASSERT_EQ(frame.size(), 4u);
            EXPECT_TRUE(lies_inside(frame, area)) << text_of(frame);
            long x = c.frame_x == -1 ? area[0] + area[2] - frame[2] : c.frame_x;
            long y = c.frame_y == -1 ? area[1] + area[3] - frame[3] : c.frame_y;
            EXPECT_EQ(text_of({frame[0], frame[1]}), text_of({x, y}));
            // As large as asked where there is room, else all the room there is.
            platform::FrameExtents e = ui::frame_extents(h, ".t");
            EXPECT_EQ(number(h, {"winfo", "width", ".t"}), std::min<long>(c.width, area[2] - e.left - e.right));
            EXPECT_EQ(number(h, {"winfo", "height", ".t"}), std::min<long>(c.height, area[3] - e.top - e.bottom));
            h.call({"destroy", ".t"});
        }
    });
}

TEST(WindowFit, TheFrameAWindowWillHaveIsKnownBeforeItIsShown) {
    struct Case {
        const char* desktop;
        bool window_manager;
        bool framed;
    };
    const Case cases[] = {
        {"a window manager that decorates", true, true},
        {"no window manager", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desktop);
        on_own_screen(laptop_screen, Desktop{{}, c.window_manager, {}}, [&] {
            auto host = ui::Host::create();
            ui::Host& h = *host;
            h.call({"toplevel", ".t"});
            h.call({"frame", ".t.content", "-width", 300, "-height", 200});
            h.call({"pack", ".t.content"});
            platform::FrameExtents before = ui::frame_extents(h, ".t");
            EXPECT_EQ(h.str({"winfo", "ismapped", ".t"}), "0");
            h.call({"update", "idletasks"});
            ASSERT_EQ(h.str({"winfo", "ismapped", ".t"}), "1");
            // The frame as the X server has it, around Tk's window.
            std::vector<long> frame = frame_on_screen(h, ".t"), own = own_window_on_screen(h, ".t");
            ASSERT_EQ(frame.size(), 4u);
            ASSERT_EQ(own.size(), 4u);
            std::vector<long> measured{own[0] - frame[0], own[1] - frame[1], frame[0] + frame[2] - own[0] - own[2],
                                       frame[1] + frame[3] - own[1] - own[3]};
            platform::FrameExtents after = ui::frame_extents(h, ".t");
            EXPECT_EQ(text_of({after.left, after.top, after.right, after.bottom}), text_of(measured));
            EXPECT_EQ(text_of({before.left, before.top, before.right, before.bottom}), text_of(measured));
            EXPECT_EQ(measured[1] > 0, c.framed) << text_of(measured);
        });
    }
}
