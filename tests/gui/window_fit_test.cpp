// Every window the program opens, as the user sees it: nothing of it outside the window, no text given
// less room than it asks for, and no window (nor box) larger than the part of the screen windows may
// take.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/edit_book.hpp"
#include "catalogue/open_book.hpp"
#include "config/parse.hpp"
#include "shell/function_manager.hpp"
#include "shell/tool_bar.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/capture_log.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"
#include "support/x_windows.hpp"
#include "ui/font.hpp"
#include "ui/kvtkextra.hpp"
#include "ui/rounded.hpp"
#include "ui/screen_fit.hpp"
#include "ui/tk_dialogs.hpp"
#include "walkers/cache_window.hpp"
#include "walkers/search_window.hpp"

using testing_support::AppRun;
using testing_support::pump_until;

namespace {

int number(ui::Host& h, const ui::Words& words) { return static_cast<int>(std::stod(h.str(words))); }

// The top-level windows of the run (the root among them), each with its title.
std::vector<std::string> toplevels(ui::Host& h) {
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
std::string toplevel_titled(ui::Host& h, const std::string& title) {
    for (const std::string& w : toplevels(h))
        if (h.str({"wm", "title", w}) == title && h.str({"winfo", "ismapped", w}) == "1") return w;
    return "";
}

// What is wrong with top-level `top` as shown: a line for each widget outside it, each text widget
// given less than it asks for, each canvas text cut at the canvas's sides.
std::vector<std::string> faults_of(ui::Host& h, const std::string& top) {
    static const std::set<std::string> texts{"Label",       "Button",       "Message",   "Entry",
                                             "TLabel",      "TButton",      "TEntry",    "Checkbutton",
                                             "Radiobutton", "TCheckbutton", "TCombobox", "Spinbox"};
    std::vector<std::string> faults;
    int top_w = number(h, {"winfo", "width", top}), top_h = number(h, {"winfo", "height", top});
    int top_x = number(h, {"winfo", "rootx", top}), top_y = number(h, {"winfo", "rooty", top});
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        std::string w = pending.back();
        pending.pop_back();
        for (const ui::Obj& c : h.call({"winfo", "children", w}).elements())
            if (h.str({"winfo", "toplevel", c.str()}) == top) pending.push_back(c.str());
        if (w == top || h.str({"winfo", "ismapped", w}) != "1") continue;
        std::string cls = h.str({"winfo", "class", w});
        int x = number(h, {"winfo", "rootx", w}) - top_x, y = number(h, {"winfo", "rooty", w}) - top_y;
        int width = number(h, {"winfo", "width", w}), height = number(h, {"winfo", "height", w});
        std::string where = w + " (" + cls + ") at " + std::to_string(x) + "," + std::to_string(y) + " " +
                            std::to_string(width) + "x" + std::to_string(height);
        if (x < 0 || y < 0 || x + width > top_w || y + height > top_h)
            faults.push_back(where + " is outside " + std::to_string(top_w) + "x" + std::to_string(top_h));
        if (texts.count(cls)) {
            int asks_w = number(h, {"winfo", "reqwidth", w}), asks_h = number(h, {"winfo", "reqheight", w});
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

// Runs `fn` after `ms` milliseconds, from the event loop (inside a box's wait too).
void later(ui::Host& h, int ms, std::function<void()> fn) {
    std::string cmd = h.add_command([fn = std::move(fn)](const std::vector<std::string>&) { fn(); });
    h.call({"after", ms, ui::Host::script({cmd})});
}

// A window of the program: its title, and how the user opens it. `look` is called with the window
// once it shows; the boxes that wait for an answer call it from inside their wait, then close.
struct Shown {
    std::string title;
    std::function<void(shell::Vellumry&, const std::function<void(const std::string&)>& look)> open;
};

// Waits for the window titled `title`, then lets `look` see it.
void when_shown(ui::Host& h, const std::string& title, const std::function<void(const std::string&)>& look) {
    std::string top;
    pump_until(h, [&] { return !(top = toplevel_titled(h, title)).empty(); });
    ASSERT_FALSE(top.empty()) << title << " is not shown";
    h.call({"update"});
    look(top);
}

std::vector<Shown> every_window() {
    auto plain = [](std::string title, std::function<void(shell::Vellumry&)> open) {
        return Shown{title, [title, open](shell::Vellumry& app, const std::function<void(const std::string&)>& look) {
                         open(app);
                         when_shown(app.host(), title, look);
                     }};
    };
    return {
        plain("Vellumry工具",
              [](shell::Vellumry& app) { pump_until(app.host(), [&] { return app.fmr().width > 1; }); }),
        plain("OpenBook", [](shell::Vellumry& app) { app.OpenBook().open_book_main_window(); }),
        plain("管理書籍", [](shell::Vellumry& app) { app.edit_book(); }),
        plain("DEZ 快速搜索", [](shell::Vellumry& app) { app.dez_search_book(); }),
        plain("緩存", [](shell::Vellumry& app) { app.cache_book(); }),
        plain("排程", [](shell::Vellumry& app) { app.schedule_window(); }),
        plain("設定", [](shell::Vellumry& app) { app.settings_window(); }),
        plain("關於", [](shell::Vellumry& app) { app.about_window(); }),
        plain("Debug Window", [](shell::Vellumry&) {}),
        // The input window (renaming a book) and the timed notice wait for the user: seen from inside
        // their wait, then closed as the user would.
        Shown{"修改書籍名稱",
              [](shell::Vellumry& app, const std::function<void(const std::string&)>& look) {
                  ui::Host& h = app.host();
                  later(h, 50, [&h, look] {
                      when_shown(h, "修改書籍名稱", look);
                      h.call_quietly({"destroy", toplevel_titled(h, "修改書籍名稱")});
                  });
                  ui::TkDialogs(h).input_window(".", "", "修改書籍名稱", "輸入新書籍名稱", "修改");
              }},
        Shown{"準備中",
              [](shell::Vellumry& app, const std::function<void(const std::string&)>& look) {
                  ui::Host& h = app.host();
                  later(h, 50, [&h, look] {
                      when_shown(h, "準備中", look);
                      h.call_quietly({toplevel_titled(h, "準備中") + ".ok", "invoke"});
                  });
                  ui::kvtk_message_with_timeout(h, "正在打開書籍...", "準備中", "info", 20000);
              }},
    };
}

// Opens every window in one run of the program, with books and schedules listed, and lets `look` see
// each.
void with_every_window(
    AppRun& r, const std::function<void(shell::Vellumry&, const std::string& title, const std::string& window)>& look) {
    testing_support::write_bytes(r.folder / "config.ini",
                                 "###Vellumry工具專用設定檔###\r\nAdd>{記事本}~{/usr/bin/true}\r\n"
                                 "Add>{一本名字相當長的書籍用來看看列表}~{/usr/bin/false}\r\n"
                                 "AutoOpen>[記事本]~[FORMAT-A=Week:7Hour:14Min:5]\r\n"
                                 "AutoOpen>[記事本]~[FORMAT-B=2024-04-27 14:05]\r\n");
    r.run({"--debug-mode", "--no-background"}, [&](shell::Vellumry& app) {
        for (const Shown& shown : every_window()) {
            SCOPED_TRACE(shown.title);
            bool seen = false;
            shown.open(app, [&](const std::string& window) {
                seen = true;
                look(app, shown.title, window);
            });
            EXPECT_TRUE(seen) << shown.title << " was not seen";
        }
    });
}

} // namespace

TEST(WindowFit, EveryWindowHoldsAllItShowsAndGivesEachTextTheRoomItAsksFor) {
    AppRun r;
    with_every_window(r, [](shell::Vellumry& app, const std::string& title, const std::string& window) {
        ui::Host& h = app.host();
        std::vector<std::string> faults = faults_of(h, window);
        std::string listed;
        for (const std::string& f : faults) listed += "\n  " + f;
        EXPECT_TRUE(faults.empty()) << title << ":" << listed;
    });
    EXPECT_TRUE(r.fake.calls.empty()) << "config.ini is read without a box";
}

TEST(WindowFit, TkNamedFontsAreNinePointsInAFamilyOfSegoeUIsWidths) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        for (const char* named : {"TkDefaultFont", "TkTextFont", "TkMenuFont", "TkHeadingFont", "TkCaptionFont",
                                  "TkSmallCaptionFont", "TkIconFont", "TkTooltipFont", "TkFixedFont"}) {
            SCOPED_TRACE(named);
            EXPECT_EQ(h.str({"font", "configure", named, "-size"}), "9");
            // What the X server's fonts give, not only what was asked for.
            std::string actual = h.str({"font", "actual", named, "-family"});
            EXPECT_EQ(actual, std::string(named) == "TkFixedFont" ? "DejaVu Sans Mono" : "Liberation Sans");
        }
        // The monospaced family stands in for the missing one the windows name; Arial's metrics stay.
        const std::pair<const char*, const char*> families[] = {{"Cascadia Mono", "DejaVu Sans Mono"},
                                                                {"Cascadia Mono SemiBold", "DejaVu Sans Mono"},
                                                                {"Arial", "Liberation Sans"}};
        for (auto [asked, given] : families)
            EXPECT_EQ(h.str({"font", "actual", ui::font(h, asked, 10), "-family"}), given) << asked;
        EXPECT_EQ(h.str({"font", "actual", ui::font(h, "Cascadia Mono SemiBold", 10), "-weight"}), "bold");
        EXPECT_EQ(h.str({"font", "metrics", ui::font(h, "Cascadia Mono", 10), "-fixed"}), "1");
        // Points become pixels by the screen's own resolution.
        double dots_per_point = std::stod(h.str({"winfo", "screenwidth", "."})) /
                                (std::stod(h.str({"winfo", "screenmmwidth", "."})) / 25.4) / 72.0;
        EXPECT_NEAR(std::stod(h.str({"tk", "scaling"})), dots_per_point, 1e-3);
    });
}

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
struct SmallScreen {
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
};

// Runs `check` with the program on a virtual screen of its own, in a process of its own: Tk keeps its
// connection to a display until its process ends, and would end that process once the screen is gone.
void on_own_screen(const std::string& screen, const Desktop& desktop, const std::function<void()>& check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto own = std::make_unique<SmallScreen>(screen, desktop);
            if (!own->ready) {
                std::fputs(own->display.ok() ? "no window manager\n" : "no virtual screen\n", stderr);
                own.reset(); // the servers it started hold the test's pipe as long as they run
                std::_Exit(2);
            }
            // The checks' results are kept here and written on standard error, which the parent shows
            // (taken before the debug console takes the descriptor over).
            int err = ::dup(STDERR_FILENO);
            ::testing::TestPartResultArray results;
            bool failed = false;
            {
                ::testing::ScopedFakeTestPartResultReporter keep(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                check();
            }
            for (int i = 0; i < results.size(); ++i) {
                const ::testing::TestPartResult& result = results.GetTestPartResult(i);
                if (!result.failed()) continue;
                failed = true;
                ::dprintf(err, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                          result.message());
            }
            own.reset();
            // Nothing of Tk runs after its screen has gone.
            std::_Exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void on_own_screen(const std::string& screen, const std::vector<long>& work_area, const std::function<void()>& check) {
    on_own_screen(screen, Desktop{work_area, false, {}}, check);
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

TEST(WindowFit, OnASmallScreenEveryWindowStaysWithinTheWorkArea) {
    struct Case {
        const char* screen;
        std::vector<long> announced;
        platform::ScreenArea area;
        bool buttons_wrap;
    };
    const Case cases[] = {
        // A laptop's screen with a panel of 40 pixels at the bottom.
        {"1366x768x24", {0, 0, 1366, 728}, {0, 0, 1366, 728}, false},
        // No window manager to announce a work area: the whole screen, narrower than the buttons' row.
        {"800x600x24", {}, {0, 0, 800, 600}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        on_own_screen(c.screen, c.announced, [&] {
            AppRun r;
            with_every_window(r, [&](shell::Vellumry& app, const std::string& title, const std::string& window) {
                ui::Host& h = app.host();
                platform::ScreenArea area = ui::work_area(h);
                ASSERT_EQ(std::vector<int>({area.x, area.y, area.width, area.height}),
                          std::vector<int>({c.area.x, c.area.y, c.area.width, c.area.height}));
                int width = number(h, {"winfo", "width", window}), height = number(h, {"winfo", "height", window});
                EXPECT_LE(width, area.width) << title;
                EXPECT_LE(height, area.height) << title;
                auto minimum = h.call({"wm", "minsize", window}).elements();
                EXPECT_LE(std::stoi(minimum[0].str()), area.width) << title;
                EXPECT_LE(std::stoi(minimum[1].str()), area.height) << title;
                if (window != ".") return;
                // The main window: the tool bar in sight below the canvas, the feature buttons within it,
                // in more than one row where one row does not fit.
                std::string bar = app.tool_bar().path();
                EXPECT_EQ(h.str({"winfo", "ismapped", bar}), "1");
                EXPECT_LE(number(h, {"winfo", "rooty", bar}) + number(h, {"winfo", "height", bar}),
                          area.y + area.height);
                EXPECT_GE(number(h, {"winfo", "height", bar}), 50);
                int canvas_width = number(h, {"winfo", "width", app.fmr().path});
                int canvas_height = number(h, {"winfo", "height", app.fmr().path});
                std::set<int> rows;
                for (const auto& button : app.btn_list()) {
                    const std::string& b = button->path();
                    EXPECT_LE(number(h, {"winfo", "x", b}) + number(h, {"winfo", "width", b}), canvas_width) << b;
                    EXPECT_LE(number(h, {"winfo", "y", b}) + number(h, {"winfo", "height", b}), canvas_height) << b;
                    auto info = h.call({"grid", "info", b}).elements();
                    for (size_t i = 0; i + 1 < info.size(); i += 2)
                        if (info[i].str() == "-row") rows.insert(std::stoi(info[i + 1].str()));
                }
                EXPECT_EQ(rows.size() > 1, c.buttons_wrap) << rows.size() << " rows";
            });
        });
    }
}

TEST(WindowFit, TheWarningBoxAboutAMillionBadLinesFitsTheScreenAndEndsWithTheCountOfTheRest) {
    const int work_height = 728;
    on_own_screen("1366x768x24", {0, 0, 1366, work_height}, [&] {
        AppRun r;
        std::string file;
        for (int i = 0; i < 1'000'000; ++i) file += "bad\n";
        testing_support::write_bytes(r.folder / "config.ini", "###Vellumry工具專用設定檔###\r\n" + file);
        testing_support::CaptureLog log; // the whole list goes to the log
        r.run({"--no-background"}, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            ASSERT_EQ(r.fake.calls.size(), 1u);
            const std::string& text = r.fake.calls[0].text;
            std::vector<std::string> lines = testing_support::lines_of(text);
            ASSERT_GE(lines.size(), 6u);
            // Heading, blank, the entries that fit, the count of the rest, two blank lines, the closing line.
            size_t listed = lines.size() - 6;
            EXPECT_GT(listed, 10u);
            EXPECT_LT(listed, config::box_error_lines) << "a 1366x768 screen has no room for a hundred lines";
            EXPECT_EQ(lines[lines.size() - 4],
                      "…另有 " + std::to_string(1'000'000 - listed) + " 行錯誤未列出(完整清單已寫入日誌)");
            EXPECT_EQ(lines.back(), "所有出現錯誤的設定直到修正之前都不會被套用!!!");
            // The same text in the real box: all of it on the screen, the box within the work area.
            int box_height = 0, message_bottom = 0;
            later(h, 50, [&] {
                std::string box = toplevel_titled(h, "警告");
                if (box.empty()) return;
                h.call({"update"});
                box_height = number(h, {"winfo", "reqheight", box});
                std::string message = box + ".msg";
                message_bottom = number(h, {"winfo", "y", message}) + number(h, {"winfo", "reqheight", message});
                h.call_quietly({box + ".ok", "invoke"});
            });
            ui::TkDialogs(h).warning("警告", text);
            EXPECT_GT(box_height, 0) << "the box was not seen";
            EXPECT_LE(box_height, work_height);
            EXPECT_LE(message_bottom, box_height);
        });
    });
}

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
