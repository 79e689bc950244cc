// The built program's windows as a window manager sees them, each run on a virtual screen of its own.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "support/program_run.hpp"
#include "support/tray_bus.hpp"
#include "support/x_windows.hpp"

using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A screen of the test's own, which the programs the test starts use.
struct TestScreen : PrivateDisplay {
    TestScreen() {
        if (ok()) ::setenv("DISPLAY", name().c_str(), 1);
    }
};

// The viewable managed window titled `title`, once there is one.
std::optional<ManagedWindow> shown_window(Display* dpy, const std::string& title) {
    std::optional<ManagedWindow> found;
    eventually([&] {
        for (const ManagedWindow& w : managed_windows(dpy))
            if (w.title == title && w.viewable) found = w;
        return found.has_value();
    });
    return found;
}

// Where the window stands in the stacking order, 0 for the top; -1 when it is not shown.
int stacking_place(Display* dpy, Window id) {
    int place = 0;
    for (const ManagedWindow& w : managed_windows(dpy)) {
        if (!w.viewable) continue;
        if (w.id == id) return place;
        ++place;
    }
    return -1;
}

bool viewable(Display* dpy, Window id) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, id, &a) && a.map_state == IsViewable;
}

} // namespace

TEST(Windows, ANormalRunIsWhatTheWindowManagerExpectsAndWritesNothingOnStandardError) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok()) << "no Xvfb";
    Display* dpy = screen.display();
    ProgramInstall install;
    Process p(install.exe(), {"--no-background"}, "/", install.dir().path());
    auto main_window = shown_window(dpy, "Vellumry工具");
    ASSERT_TRUE(main_window) << p.err();
    EXPECT_EQ(main_window->res_class, "Vellumry");
    // Asked for once the window is mapped: window managers follow the property when it changes.
    EXPECT_TRUE(eventually([&] { return utf8_property(dpy, main_window->id, "_GTK_THEME_VARIANT") == "dark"; }));
    WindowIcon icon = window_icon(dpy, main_window->id);
    EXPECT_EQ(icon.pixels, static_cast<size_t>(icon.width) * icon.height);
    EXPECT_GT(icon.opaque, icon.pixels / 4);

    // Hidden and shown again, as a window manager minimises and restores it.
    for (int round = 0; round < 2; ++round) {
        XUnmapWindow(dpy, main_window->id);
        XFlush(dpy);
        ASSERT_TRUE(eventually([&] { return !viewable(dpy, main_window->id); }));
        XMapWindow(dpy, main_window->id);
        XFlush(dpy);
        ASSERT_TRUE(eventually([&] { return viewable(dpy, main_window->id); }));
    }
    request_close(dpy, main_window->id);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.err(), "");
}

TEST(Windows, TheBoxAboutUnknownArgumentsIsAboveTheNewMainWindow) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok()) << "no Xvfb";
    Display* dpy = screen.display();
    ProgramInstall install;
    Process p(install.exe(), {"--no-background", "--no-such-switch"}, "/", install.dir().path());
    auto box = shown_window(dpy, "引數讀取器");
    ASSERT_TRUE(box) << p.err();
    auto main_window = shown_window(dpy, "Vellumry工具");
    ASSERT_TRUE(main_window) << "the main window shows behind the box";
    EXPECT_LT(stacking_place(dpy, box->id), stacking_place(dpy, main_window->id));
    request_close(dpy, box->id);
    ASSERT_TRUE(eventually([&] { return !viewable(dpy, box->id); }));
    request_close(dpy, main_window->id);
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.err(), "");
}

// A desktop's log-out (SIGTERM, SIGHUP) while a real box waits for an answer: the box closes first,
// the program ends in order with status 0 and nothing on standard error.
TEST(Windows, AnEndSignalWhileABoxIsOpenClosesTheBoxAndEndsInOrder) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok()) << "no Xvfb";
    Display* dpy = screen.display();
    ProgramInstall install;
    for (int signal : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        Process p(install.exe(), {"--no-background", "--no-such-switch"}, "/", install.dir().path());
        auto box = shown_window(dpy, "引數讀取器");
        ASSERT_TRUE(box) << p.err();
        ::kill(p.pid(), signal);
        EXPECT_EQ(p.wait(), 0);
        EXPECT_EQ(p.err(), "");
        EXPECT_NE(p.out().find(std::string("[info]收到結束訊號 ") + (signal == SIGTERM ? "SIGTERM" : "SIGHUP")),
                  std::string::npos)
            << p.out();
    }
}

TEST(Windows, AStartFailingOnceTheWindowExistsShowsTheGuardsBoxesNeverASignal) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok()) << "no Xvfb";
    Display* dpy = screen.display();
    ProgramInstall install;
    fs::copy(fs::path(VELLUMRY_SOURCE_DIR) / "assets", install / "assets", fs::copy_options::recursive);
    // A picture cut short: the start fails while the feature buttons are made.
    std::string png = read_bytes(install / "assets/open_book.png");
    write_bytes(install / "assets/open_book.png", png.substr(0, png.size() / 2));
    Process p(install.exe(), {"--no-background"}, "/", install.dir().path());
    for (const char* title : {"錯誤", "Traceback"}) {
        SCOPED_TRACE(title);
        auto box = shown_window(dpy, title);
        ASSERT_TRUE(box) << p.err();
        EXPECT_EQ(stacking_place(dpy, box->id), 0) << "the box is on top and can be answered";
        EXPECT_FALSE(p.wait(std::chrono::milliseconds(0))) << "the program waits for the answer";
        request_close(dpy, box->id);
    }
    EXPECT_EQ(p.wait(), 0) << p.err();
}

// A start that fails before its main window (the run-time folder, the assets it unpacks) shows the
// failure in the guard's error box, waits for it, and then ends as it did without the box: status 1
// and the report on standard error.
TEST(Windows, AStartFailingBeforeItsWindowShowsTheFailureInABox) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok()) << "no Xvfb";
    Display* dpy = screen.display();
    struct Case {
        std::string name;
        std::function<EnvChanges(ProgramInstall&, const TempDir&)> arrange;
        std::string told; // on standard error
        bool small_disk = false; // files can grow to 8 KiB only, as on a disk too small for the assets
    };
    const Case cases[] = {
        {"run-time folder open to others",
         [](ProgramInstall&, const TempDir& tmp) {
             const fs::path folder = tmp / ("vellumry-" + std::to_string(::geteuid()));
             fs::create_directory(folder);
             ::chmod(folder.c_str(), 0777);
             return EnvChanges{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", tmp.str()}};
         },
         "cannot hold the program's lock: other users have access to it (mode 0777)"},
        {"assets_info.json cut short",
         [](ProgramInstall& install, const TempDir&) {
             std::string json = read_bytes(install / "build/assets_info.json");
             write_bytes(install / "build/assets_info.json", json.substr(0, json.size() / 2));
             return EnvChanges{};
         },
         "JSONDecodeError: assets_info.json is not valid JSON"},
        {"assets_info.json not an object",
         [](ProgramInstall& install, const TempDir&) {
             write_bytes(install / "build/assets_info.json", "[1, 2]");
             return EnvChanges{};
         },
         "TypeError: assets_info.json does not hold a JSON object"},
        {"a disk too small for the assets", [](ProgramInstall&, const TempDir&) { return EnvChanges{}; },
         "OSError: cannot write '", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProgramInstall install;
        TempDir tmp;
        EnvChanges env = c.arrange(install, tmp);
        // A file-size limit makes writes past it fail (EFBIG, its signal ignored) as a full disk would.
        Process p = c.small_disk ? Process("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 16; exec \"$0\" --no-background", install.exe()},
                                           "/", install.dir().path(), env)
                                 : Process(install.exe(), {"--no-background"}, "/", install.dir().path(), env);
        auto box = shown_window(dpy, "錯誤");
        ASSERT_TRUE(box) << p.err();
        EXPECT_FALSE(p.wait(std::chrono::milliseconds(0))) << "the program waits for the answer";
        request_close(dpy, box->id);
        EXPECT_EQ(p.wait(), 1) << p.err();
        EXPECT_EQ(p.err().rfind("Traceback", 0), 0u) << p.err();
        EXPECT_NE(p.err().find(c.told), std::string::npos) << p.err();
        EXPECT_EQ(p.out().find("[info]主版面加載中..."), std::string::npos) << "no main window was made";
    }
}

// A config.ini link that another user planted, leading where nothing is yet: the start reads nothing
// through it, says so in the read error box and creates nothing where it leads; the run goes on with
// the default settings. (Root runs the tests, so the link can belong to another user for real.)
TEST(Windows, AConfigLinkOfAnotherUserIsNotFollowedAtTheStart) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok()) << "no Xvfb";
    Display* dpy = screen.display();
    ProgramInstall install;
    TempDir elsewhere;
    const fs::path target = elsewhere / "passwd";
    fs::create_symlink(target, install / "config.ini");
    ASSERT_EQ(::lchown((install / "config.ini").c_str(), 4242, 4242), 0);
    Process p(install.exe(), {"--no-background"}, "/", install.dir().path());
    for (const char* title : {"錯誤", "警告"}) {
        SCOPED_TRACE(title);
        auto box = shown_window(dpy, title);
        ASSERT_TRUE(box) << p.err();
        request_close(dpy, box->id);
        ASSERT_TRUE(eventually([&] { return !viewable(dpy, box->id); }));
    }
    auto main_window = shown_window(dpy, "Vellumry工具");
    ASSERT_TRUE(main_window) << p.err();
    request_close(dpy, main_window->id);
    EXPECT_EQ(p.wait(), 0) << p.err();
    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "nothing created where the link leads";
    EXPECT_TRUE(fs::is_symlink(install / "config.ini"));
    EXPECT_NE(p.out().find("is a symbolic link of another user (uid 4242), not followed"), std::string::npos) << p.out();
}

// The main window's close button ends a run whose every background thread is up (the tray waiting for
// a notification area, the scheduler, the loopback server, the console's reader): each answers its stop
// at once, so the process ends in order and none is reported as missing the stop list's budget.
TEST(Windows, ClosingTheWindowEndsARunWithEveryThreadWithoutUsingTheBudget) {
    TestScreen screen;
    ASSERT_TRUE(screen.ok()) << "no Xvfb";
    Display* dpy = screen.display();
    PrivateBus bus; // no notification area: the close button ends the program
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    ProgramInstall install;
    Process p(install.exe(), {"--debug-mode"}, "/", install.dir().path(), {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    auto main_window = shown_window(dpy, "Vellumry工具");
    ASSERT_TRUE(main_window) << p.err();
    ASSERT_TRUE(eventually([&] { return p.out().find("[Vellumry網連]已啟動 Socket 監聽") != std::string::npos; }))
        << p.out();
    request_close(dpy, main_window->id);
    ASSERT_EQ(p.wait(), 0) << p.err();
    // A thread that missed the budget is reported with "[err]"; how long each took is logged, not
    // asserted here (a loaded machine may be slow for reasons of its own).
    EXPECT_EQ(p.err().find("[err]"), std::string::npos) << p.err();
}
