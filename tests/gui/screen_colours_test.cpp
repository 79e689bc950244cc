// The colours Tk asks the X server for, answered in the process: the same pixel and colour as the
// server gives, the server told of nothing it did not hand out, and Tk's pictures shown in their own
// colours. Linux only (Tk on Windows asks no server).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <dlfcn.h>

#include <cstdio>
#include <memory>
#include <string>

#include "imaging/picture.hpp"
#include "platform/screen_colours.hpp"
#include "support/app_run.hpp"
#include "support/on_screen.hpp"
#include "ui/host.hpp"
#include "ui/photo.hpp"

namespace {

using AllocColor = Status (*)(Display*, Colormap, XColor*);
using FreeColors = int (*)(Display*, Colormap, unsigned long*, int, unsigned long);

// Xlib's own functions, which ask the server.
AllocColor server_alloc() { return reinterpret_cast<AllocColor>(dlsym(RTLD_NEXT, "XAllocColor")); }
FreeColors server_free() { return reinterpret_cast<FreeColors>(dlsym(RTLD_NEXT, "XFreeColors")); }

// X errors of a connection of the test's own, counted while it lives.
class OwnConnection {
public:
    OwnConnection() : dpy_(XOpenDisplay(nullptr)) {
        if (dpy_) previous_ = XSetErrorHandler(&OwnConnection::count);
        errors_ = 0;
    }
    ~OwnConnection() {
        if (!dpy_) return;
        XSync(dpy_, False);
        XSetErrorHandler(previous_);
        XCloseDisplay(dpy_);
    }
    Display* display() const { return dpy_; }
    Colormap colormap() const { return DefaultColormap(dpy_, DefaultScreen(dpy_)); }
    int errors() {
        XSync(dpy_, False);
        return errors_;
    }

private:
    static int count(Display*, XErrorEvent* e) {
        if (e->error_code == BadAccess) ++errors_;
        return 0;
    }
    static inline int errors_ = 0;
    Display* dpy_;
    XErrorHandler previous_ = nullptr;
};

bool fixed_colours(Display* dpy) {
    const Visual* v = DefaultVisual(dpy, DefaultScreen(dpy));
    return v->c_class == TrueColor && v->bits_per_rgb == 8 && v->red_mask == 0xff0000 && v->green_mask == 0xff00 &&
           v->blue_mask == 0xff;
}

} // namespace

TEST(ScreenColours, TheAnswerIsTheServersPixelAndColour) {
    auto host = ui::Host::create(); // answers from here on
    OwnConnection c;
    ASSERT_NE(c.display(), nullptr);
    if (!fixed_colours(c.display())) GTEST_SKIP() << "the screen is not 24-bit TrueColor";
    ASSERT_NE(server_alloc(), nullptr);
    const unsigned short values[] = {0, 1, 128, 129, 255, 256, 257, 32767, 32768, 32896, 65278, 65279, 65534, 65535};
    long before = platform::screen_colours_answered_locally();
    int asked = 0;
    for (unsigned short r : values)
        for (unsigned short g : {values[0], values[3], values[7], values[13]}) {
            XColor mine{}, servers{};
            mine.red = servers.red = r;
            mine.green = servers.green = g;
            mine.blue = servers.blue = static_cast<unsigned short>(65535 - r);
            ASSERT_TRUE(XAllocColor(c.display(), c.colormap(), &mine));
            ++asked;
            ASSERT_TRUE(server_alloc()(c.display(), c.colormap(), &servers));
            SCOPED_TRACE("asked " + std::to_string(r) + "," + std::to_string(g));
            EXPECT_EQ(mine.pixel, servers.pixel);
            EXPECT_EQ(mine.red, servers.red);
            EXPECT_EQ(mine.green, servers.green);
            EXPECT_EQ(mine.blue, servers.blue);
            server_free()(c.display(), c.colormap(), &servers.pixel, 1, 0);
            XFreeColors(c.display(), c.colormap(), &mine.pixel, 1, 0);
        }
    EXPECT_EQ(platform::screen_colours_answered_locally() - before, asked);
    EXPECT_EQ(c.errors(), 0);
}

// The server refuses (BadAccess) to take back a pixel it did not hand out: those answered here stay
// here, and only as many as it handed out go back to it.
TEST(ScreenColours, OnlyWhatTheServerHandedOutGoesBackToIt) {
    auto host = ui::Host::create();
    OwnConnection c;
    ASSERT_NE(c.display(), nullptr);
    if (!fixed_colours(c.display())) GTEST_SKIP() << "the screen is not 24-bit TrueColor";
    XColor local{}, named{}, exact{};
    local.red = 0xffff; // pure red, as "red" is
    ASSERT_TRUE(XAllocColor(c.display(), c.colormap(), &local));
    ASSERT_TRUE(XAllocNamedColor(c.display(), c.colormap(), "red", &named, &exact)); // from the server
    ASSERT_EQ(local.pixel, named.pixel);
    unsigned long pixel = local.pixel;
    XFreeColors(c.display(), c.colormap(), &pixel, 1, 0); // the one answered here
    XFreeColors(c.display(), c.colormap(), &pixel, 1, 0); // the server's
    EXPECT_EQ(c.errors(), 0);
    // Once more than was handed out: the server hears of it and refuses, as it would without us.
    XFreeColors(c.display(), c.colormap(), &pixel, 1, 0);
    EXPECT_EQ(c.errors(), 1);
}

// Tk's pictures take their colours through these answers and show them exactly.
TEST(ScreenColours, APictureShowsInItsOwnColours) {
    auto host = ui::Host::create();
    auto* dpy = static_cast<Display*>(host->native_display());
    if (!fixed_colours(dpy)) GTEST_SKIP() << "the screen is not 24-bit TrueColor";
    const unsigned char colours[][3] = {{0, 0, 0}, {255, 255, 255}, {1, 128, 254}, {200, 17, 99}, {64, 250, 3}};
    imaging::Picture picture(static_cast<int>(std::size(colours)) * 4, 4);
    for (int x = 0; x < picture.width; ++x)
        for (int y = 0; y < picture.height; ++y) {
            std::uint8_t* px = picture.pixel(x, y);
            for (int i = 0; i < 3; ++i) px[i] = colours[x / 4][i];
            px[3] = 255;
        }
    ui::Photo photo(*host, picture);
    host->call({"toplevel", ".shown", "-background", "#808080"});
    host->call({"label", ".shown.picture", "-image", photo.name(), "-borderwidth", 0, "-highlightthickness", 0,
                "-padx", 0, "-pady", 0});
    host->call({"pack", ".shown.picture"});
    ASSERT_TRUE(testing_support::pump_until(*host, [&] { return host->str({"winfo", "ismapped", ".shown"}) == "1"; }));
    testing_support::keep_drawing_readable(*host, ".shown");
    EXPECT_GT(platform::screen_colours_answered_locally(), 0) << "Tk's questions did not reach the answers";
    auto want = [&](size_t i) {
        char text[8];
        std::snprintf(text, sizeof text, "#%02x%02x%02x", colours[i][0], colours[i][1], colours[i][2]);
        return std::string(text);
    };
    auto shown = [&](size_t i) {
        return testing_support::screen_pixel(*host, ".shown.picture", static_cast<int>(i) * 4 + 1, 1);
    };
    // The label draws its picture at idle time, later on a slow (sanitized) build.
    testing_support::pump_until(*host, [&] { return shown(0) == want(0); });
    for (size_t i = 0; i < std::size(colours); ++i) EXPECT_EQ(shown(i), want(i));
}
