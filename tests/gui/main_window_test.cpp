/*
 * Runs the whole application inside the test process and looks at it from both sides: through its
 * own objects and through what Tk and the window manager report. Each test hands AppRun the
 * command line and a callback that receives the live application; recorded dialogs, launcher calls
 * and logs are mostly read once the run is over. Window work happens on the UI thread, so
 * callbacks pump events until a state is reached, and other threads only ask for changes. Tests of
 * the layout set the theme or the recorded width first and then call the layout directly, because
 * it reads those values when it runs.
 */
#include <gtest/gtest.h>

#include <tcl.h>
#include <tk.h>

#include <filesystem>
#include <functional>
#include <random>
#include <thread>

#include "catalogue/edit_book.hpp"
#include "catalogue/open_book.hpp"
#include "imaging/picture.hpp"
#include "shell/function_manager.hpp"
#include "shell/tool_bar.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/capture_log.hpp"
#include "support/pictures.hpp"
#include "support/on_screen.hpp"
#include "support/special_files.hpp"
#include "ui/photo.hpp"
#include "ui/rounded.hpp"

using testing_support::AppRun;
using testing_support::pump_until;

namespace {

// stoi throws when the reply is not a number, so a wrong query fails the test instead of passing
// as zero.
int to_int(ui::Host& host, const ui::Words& words) { return std::stoi(host.str(words)); }

// A PNG of one colour, written with the program's own picture code path (through a Tk photo).
void write_png(ui::Host& host, const std::string& path, int w, int h, const std::string& color) {
    std::string img = host.str({"image", "create", "photo", "-width", w, "-height", h});
    // The far corner given to -to is exclusive, so 0 0 w h covers exactly w x h pixels.
    host.call({img, "put", color, "-to", 0, 0, w, h});
    host.call({img, "write", path, "-format", "png"});
    // Tk keeps a photo until it is deleted by name, and a leftover would still show up in `image
    // names`.
    host.call({"image", "delete", img});
}

std::string grid_cell(ui::Host& host, const std::string& widget) {
    // `grid info` answers with a flat list of option and value pairs, hence the step of two. A
    // widget that is not in the grid gives an empty list, and the result is then just ",".
    auto info = host.call({"grid", "info", widget}).elements();
    std::string row, column;
    for (size_t i = 0; i + 1 < info.size(); i += 2) {
        if (info[i].str() == "-row") row = info[i + 1].str();
        if (info[i].str() == "-column") column = info[i + 1].str();
    }
    return row + "," + column;
}

} // namespace

TEST(MainWindow, FeatureButtonsToolBarAndIcon) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        const char* texts[] = {"OpenBook", "管理書籍", "快速搜索", "打開瀏覽器", "緩存書籍檔案", "排程"};
        // A failed ASSERT returns from this callback only; the checks after the run are still
        // made. It has to stop here because the loop below indexes six entries.
        ASSERT_EQ(app.btn_list().size(), 6u);
        // Tk lists children in stacking order, which for widgets not raised since is the order of
        // creation. Six children in button order also means the canvas holds no other widget.
        auto children = h.call({"winfo", "children", app.fmr().path}).elements();
        ASSERT_EQ(children.size(), 6u);
        for (int i = 0; i < 6; ++i) {
            EXPECT_EQ(children[i].str(), app.btn_list()[i]->path());
            EXPECT_EQ(grid_cell(h, app.btn_list()[i]->path()), "0," + std::to_string(i));
            EXPECT_EQ(h.str({app.btn_list()[i]->path(), "itemcget", "label", "-text"}), texts[i]);
        }
        EXPECT_EQ(app.tool_bar().buttons().size(), 3u);
        EXPECT_EQ(grid_cell(h, app.tool_bar().path()), "1,0");
    });
    // Read after the run, so a box opened during start-up or shutdown would count too.
    EXPECT_TRUE(r.dialogs->calls.empty());
}

TEST(MainWindow, BrowserButtonOpensAHostInTheBrowser) {
    AppRun r;
    // Index 3 is the browser button. The fake launcher records the request instead of opening a
    // browser.
    r.run({"--no-background"}, [&](shell::Vellumry& app) { app.btn_list()[3]->invoke(); });
    ASSERT_EQ(r.launcher.calls.size(), 1u);
    EXPECT_EQ(r.launcher.calls[0].kind, platform::FakeLauncher::Kind::open_url);
    EXPECT_EQ(r.launcher.calls[0].target, "www.google.com");
}

TEST(MainWindow, ConfiguredToolBarColourShowsFromTheFirstLayout) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        // Set before the event loop has given the canvas its size, so the first layout already has
        // to use this colour.
        app.themes().tool_bar_color = "#123456";
        // Tk reports a width of 1 until a window has been laid out, so anything larger means the
        // first layout has happened.
        pump_until(app.host(), [&] { return app.fmr().width > 1; });
        EXPECT_EQ(app.tool_bar().fg_color(), "#123456");
        EXPECT_EQ(app.tool_bar().themes.tool_bar_color, "#ffb60a") << "the bar's own table keeps the default";
    });
}

TEST(MainWindow, WallpaperFillsTheCanvasWithOneItemWhateverTheResizes) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        std::string wallpaper = testing_support::utf8(r.folder / "wall.png");
        // Smaller than the canvas and of another shape, so an image of the canvas's size can only
        // come from scaling.
        write_png(h, wallpaper, 64, 40, "#336699");
        app.themes().fmr_wallpaper_path = wallpaper;
        // The sizes go up and down, so both growing and shrinking have to replace the image.
        for (const char* size : {"1300x820", "1400x900", "1280x800", "1350x810"}) {
            h.call({"wm", "geometry", ".", size});
            pump_until(h, [&] {
                // Waits for the recorded size to catch up with Tk's. Comparing earlier would
                // measure the image against a size the layout has not seen yet.
                return app.fmr().width == to_int(h, {"winfo", "width", app.fmr().path}) &&
                       app.fmr().height == to_int(h, {"winfo", "height", app.fmr().path}) && app.fmr().image;
            });
            h.update();
        }
        ASSERT_TRUE(app.fmr().image);
        EXPECT_EQ(app.fmr().image->width(), to_int(h, {"winfo", "width", app.fmr().path}));
        EXPECT_EQ(app.fmr().image->height(), to_int(h, {"winfo", "height", app.fmr().path}));
        // The buttons are child widgets, not canvas items, so the wallpaper is the only item. A
        // second one would mean that a resize added an image without removing the old.
        EXPECT_EQ(h.call({app.fmr().path, "find", "all"}).elements().size(), 1u);
        // The photo behind the handle must still exist in Tk; a canvas item can outlast its image
        // and then shows nothing.
        EXPECT_EQ(h.str({"lsort", h.call({"image", "names"})}).find(app.fmr().image->name()) != std::string::npos, true);
    });
}

TEST(MainWindow, BadLookValuesAreSkippedAndTheRestStillApplies) {
    AppRun r;
    testing_support::CaptureLog log;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        pump_until(h, [&] { return app.fmr().width > 1; });
        std::string not_a_picture = testing_support::utf8(r.folder / "notes.png");
        // The name ends in .png but the bytes are plain text, so the failure comes from decoding
        // and not from a missing file.
        testing_support::write_bytes(not_a_picture, "this is not a picture");
        app.themes().fmr_wallpaper_path = not_a_picture;
        app.themes().main_label_background_color = "no-such-colour";
        app.themes().main_options_background_color = "#zzzzzz";
        // The one good value among the four. It must be applied although the other three fail.
        app.themes().tool_bar_color = "#00ff00";
        // Narrow the recorded width so that the layout has work to do.
        app.fmr().width = 0;
        app.fmr().resize_function_manager(/*ignore_size_check=*/true);
        EXPECT_FALSE(app.fmr().image) << "an undecodable wallpaper counts as not drawn";
        EXPECT_EQ(app.tool_bar().fg_color(), "#00ff00");
        EXPECT_EQ(app.fmr().get_current_grid_row_count(), 1) << "the buttons are laid out all the same";
    });
    std::string out = log.out();
    // One message for each bad value shows that the failures are handled one by one, and that the
    // first does not end the pass.
    EXPECT_NE(out.find("[err]繪製背景圖片失敗"), std::string::npos) << out;
    EXPECT_NE(out.find("[err]套用背景顏色失敗"), std::string::npos) << out;
    EXPECT_NE(out.find("[err]套用選項顏色失敗"), std::string::npos) << out;
}

TEST(MainWindow, OddWallpapersAreReportedNeverWaitedOnNorDecoded) {
    AppRun r;
    testing_support::CaptureLog log;
    struct Case {
        std::string name;
        std::function<std::string()> make; // returns the wallpaper's path
        std::string reason;
    };
    // The system's own files that are no regular file (a named pipe, a device).
    testing_support::SpecialFiles special(r.folder.path());
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        pump_until(h, [&] { return app.fmr().width > 1; });
        std::vector<Case> cases;
        for (const testing_support::SpecialFile& f : special.files)
            cases.push_back({f.name, [path = f.path] { return path; }, f.reason});
        cases.insert(cases.end(), {
            {"PNG of 30000 x 30000",
             [&] {
                 std::string p = testing_support::utf8(r.folder / "huge.png");
                 // 30000 x 30000 is 900000000 pixels, nine times the limit; at four bytes each,
                 // decoding it would need 3.6 GB.
                 testing_support::write_bytes(p, testing_support::flat_png(30000, 30000, {10, 20, 30, 255}));
                 return p;
             },
             "the picture is 30000x30000 pixels, more than the 100000000 pixels a picture may have"},
            {"folder",
             [&] {
                 // A folder can carry a picture's name, so the extension alone does not show that
                 // there is a file to read.
                 std::filesystem::create_directory(r.folder / "folder.png");
                 return testing_support::utf8(r.folder / "folder.png");
             },
             "[Errno 21] Is a directory"},
        });
        std::string good = testing_support::utf8(r.folder / "good.png");
        write_png(h, good, 32, 20, "#336699");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            // A drawn wallpaper first: the odd one must take its place, not leave it showing.
            app.themes().fmr_wallpaper_path = good;
            app.fmr().resize_function_manager(/*ignore_size_check=*/true);
            ASSERT_TRUE(app.fmr().image);
            // The odd file is made only now, when its own case comes up, after the good wallpaper
            // has been drawn.
            std::string path = c.make();
            app.themes().fmr_wallpaper_path = path;
            app.fmr().resize_function_manager(/*ignore_size_check=*/true);
            EXPECT_FALSE(app.fmr().image);
            // An empty handle is not enough: the tagged canvas item has to go as well, or the old
            // picture's place would stay taken.
            EXPECT_TRUE(h.call({app.fmr().path, "find", "withtag", "wallpaper"}).elements().empty());
            EXPECT_FALSE(app.fmr().wallpaper_cache().kept_size()) << "nothing decoded is kept";
            EXPECT_EQ(app.fmr().get_current_grid_row_count(), 1) << "the buttons are laid out all the same";
            std::string out = log.out();
            // The log grows from case to case, so the last match belongs to this one. Without any
            // match rfind gives npos and substr throws, which also fails the test.
            std::string line = out.substr(out.rfind("[err]繪製背景圖片失敗 "));
            line = line.substr(0, line.find('\n'));
            EXPECT_NE(line.find(path), std::string::npos) << line;
            EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        }
    });
}

TEST(MainWindow, AWallpaperLargerThanTheScreenIsKeptAtTheScreensSize) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        const imaging::PictureSize screen{to_int(h, {"winfo", "screenwidth", "."}), to_int(h, {"winfo", "screenheight", "."})};
        // Left half red, right half blue, larger than the screen in both axes.
        const int w = screen.width + 800, hh = screen.height + 500;
        std::string wallpaper = testing_support::utf8(r.folder / "large.png");
        testing_support::write_bytes(wallpaper, testing_support::png_of_rows(w, hh, [&](int) {
                                         std::string row;
                                         // Each pixel is three bytes, red, green and blue. The
                                         // explicit length is needed because the values contain
                                         // NUL bytes, at which a plain literal would end.
                                         for (int x = 0; x < w; ++x) row += x < w / 2 ? std::string("\xff\x00\x00", 3) : std::string("\x00\x00\xff", 3);
                                         return row;
                                     }));
        app.themes().fmr_wallpaper_path = wallpaper;
        h.call({"wm", "geometry", ".", "1300x820"});
        // Both axes must match Tk's current size before pixels are read, as an image from an
        // earlier layout would have other edges.
        ASSERT_TRUE(pump_until(h, [&] {
            return app.fmr().image && app.fmr().image->width() == to_int(h, {"winfo", "width", app.fmr().path}) &&
                   app.fmr().image->height() == to_int(h, {"winfo", "height", app.fmr().path});
        }));
        // The drawn image has the canvas's size while the cached copy has the screen's, so the two
        // are checked separately.
        EXPECT_EQ(app.fmr().wallpaper_cache().kept_size(), screen);
        // What shows: red on the left, blue on the right, top to bottom.
        const int cw = app.fmr().image->width(), ch = app.fmr().image->height();
        // The first, middle and last rows would reveal a picture that leaves a strip uncovered at
        // the top or bottom.
        for (int y : {0, ch / 2, ch - 1}) {
            // Columns 2 and cw - 3 lie just inside the two edges, far from the middle where
            // scaling blends red into blue. lrange keeps the first three numbers of the reply.
            EXPECT_EQ(h.str({"lrange", h.call({app.fmr().image->name(), "get", 2, y}), 0, 2}), "255 0 0");
            EXPECT_EQ(h.str({"lrange", h.call({app.fmr().image->name(), "get", cw - 3, y}), 0, 2}), "0 0 255");
        }
    });
}

TEST(MainWindow, BackgroundColourBackToTheDefaultShows) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        // Another colour goes first, so that returning to the default is a visible change. A pass
        // that skipped default values would leave #123456 in place.
        app.themes().main_label_background_color = "#123456";
        app.fmr().resize_function_manager(true);
        EXPECT_EQ(h.str({app.fmr().path, "cget", "-background"}), "#123456");
        EXPECT_EQ(app.btn_list()[0]->fg_color(), "#123456") << "default-coloured buttons blend into the background";
        app.themes().main_label_background_color = "#ffffff";
        app.fmr().resize_function_manager(true);
        EXPECT_EQ(h.str({app.fmr().path, "cget", "-background"}), "#ffffff");
        // Once the options have a colour of their own, the buttons stop following the background:
        // both their face and the area behind it take this one.
        app.themes().main_options_background_color = "#ff0000";
        app.fmr().resize_function_manager(true);
        EXPECT_EQ(app.btn_list()[5]->fg_color(), "#ff0000");
        EXPECT_EQ(app.btn_list()[5]->bg_color(), "#ff0000");
    });
}

TEST(MainWindow, WrappingLayoutOnRealGridChildren) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        pump_until(h, [&] { return app.fmr().width > 1; });
        // The application's buttons make way for plain frames of known width, so the expected
        // cells can be worked out by hand.
        for (const ui::Obj& c : h.call({"winfo", "children", app.fmr().path}).elements()) h.call({"destroy", c});
        std::vector<std::string> boxes;
        for (int i = 0; i < 6; ++i) {
            boxes.push_back(app.fmr().path + ".box" + std::to_string(i));
            // 150 + 2 x 30 padding: six of them fit the canvas, so the grid shrinks none.
            h.call({"frame", boxes.back(), "-width", 150, "-height", 30});
            h.call({"grid", boxes.back(), "-row", 0, "-column", i, "-padx", 30, "-pady", 10});
        }
        auto cells = [&] {
            std::vector<std::string> out;
            for (auto& b : boxes) out.push_back(grid_cell(h, b));
            return out;
        };
        // Lets Tk work out the frames' sizes before the layout measures them.
        h.update();
        // Passes at chosen widths: the redraw bound to the window's size would undo them at once.
        h.call({"bind", ".", "<Configure>", ""});
        // A box takes 150 + 2 x 30 = 210, and 700 / 210 = 3.3, so three fit and the six boxes fill
        // two rows.
        app.fmr().width = 700; // room for three
        app.fmr().relayout_all_item();
        EXPECT_EQ(cells(), (std::vector<std::string>{"0,0", "0,1", "0,2", "1,0", "1,1", "1,2"}));
        EXPECT_EQ(app.fmr().get_current_grid_row_count(), 2);
        // 900 / 210 = 4.3, so four fit in the first row.
        app.fmr().width = 900; // room for four
        app.fmr().relayout_all_item();
        // The second pass starts from the cells the first one left. Only box 3 moves, from 1,0 to
        // 0,3; boxes 4 and 5 keep columns 1 and 2, and column 0 of the second row stays empty.
        EXPECT_EQ(cells(), (std::vector<std::string>{"0,0", "0,1", "0,2", "0,3", "1,1", "1,2"}));
        for (auto& b : boxes) h.call({"grid", "forget", b});
        // The frames still exist, but forgotten widgets have no cell, so the count falls to zero
        // and not to one.
        EXPECT_EQ(app.fmr().get_current_grid_row_count(), 0);
    });
}

TEST(MainWindow, WindowOperationsFromAnotherThreadRunOnTheUiThread) {
    AppRun r;
    r.run(
        {"--no-background", "--background"},
        [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            ASSERT_EQ(h.str({"wm", "state", "."}), "withdrawn");
            // The UI thread sits in join and runs no events, so show_window must queue its work
            // and return. If it waited for the UI thread, both would hang.
            std::thread([&] {
                app.show_window();
                app.show_window("icon", "item");
            }).join();
            EXPECT_TRUE(pump_until(h, [&] { return h.str({"wm", "state", "."}) == "normal"; }));
            // Called on the UI thread, it takes effect at once, which is why no pumping follows.
            // It hides the window and does not destroy it.
            app.close_window();
            EXPECT_EQ(h.str({"wm", "state", "."}), "withdrawn");
            // The run ends through the loop once the other thread asks for the window to go.
            std::thread([&] { app.delete_window(); }).join();
            // The request is only queued at this point; the loop carries it out after the callback
            // returns, as the check after the run confirms.
            EXPECT_TRUE(h.root_alive()) << "nothing is destroyed outside the UI thread";
        },
        /*keep_running=*/true);
    EXPECT_FALSE(r.host->root_alive());
}

TEST(MainWindow, QuitFromAnotherThreadEndsTheRunWithStatusZero) {
    AppRun r;
    try {
        r.run(
            {"--no-background"},
            [&](shell::Vellumry& app) { std::thread([&] { app.quit_vellumry("icon", "item"); }).join(); },
            /*keep_running=*/true);
        // Reached only when run returns normally. Quitting has to leave run as an ExitRequest,
        // unlike delete_window, after which run simply returns.
        ADD_FAILURE() << "quitting is a request to end the process";
    } catch (const core::ExitRequest& e) {
        EXPECT_EQ(e.status, 0);
    }
}

// What the window manager reads of the main window: the dark variant and the icon on the window that
// carries WM_CLASS, whatever mapped the window first.
TEST(MainWindow, TheWindowManagerSeesTheDarkTitleBarAndTheIcon) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        bool box_maps_the_window; // the box about the unknown argument maps "." before the title bar is set
        bool shown_later;
    };
    const Case cases[] = {
        {"a plain start", {"--no-background"}, false, false},
        {"a box mapped the window first", {"--no-background", "--unknown"}, true, false},
        {"started hidden and shown later", {"--no-background", "--background"}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AppRun r;
        testing_support::CaptureLog log;
        if (c.box_maps_the_window)
            r.fake.during = [&](const ui::FakeDialogs::Call&) {
                // A real box waits in the event loop, which maps the main window meanwhile.
                pump_until(*r.host, [&] { return r.host->str({"winfo", "ismapped", "."}) == "1"; });
            };
        r.run(c.argv, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            if (c.shown_later) {
                // Gives a window that was wrongly mapped the time to appear; without it the check
                // below could pass too early.
                h.update();
                EXPECT_EQ(h.str({"winfo", "ismapped", "."}), "0");
                h.call({"wm", "deiconify", "."});
            }
            ASSERT_TRUE(pump_until(h, [&] { return h.str({"winfo", "ismapped", "."}) == "1"; }));
            h.update();
            auto shown = testing_support::shown_window(h, ".");
            ASSERT_TRUE(shown);
            EXPECT_EQ(shown->title, "Vellumry工具");
            // X11 only (Windows has no such properties; its dark title bar is the title-bar side's test).
            if (auto properties = testing_support::window_manager_properties(h, ".")) {
                // The instance name is the application's name on the display: "vellumry", or "vellumry #2"
                // when another program of that name was registered there at the very moment Tk started.
                EXPECT_EQ(properties->res_name + "/" + properties->res_class, h.str({"tk", "appname"}) + "/Vellumry");
                EXPECT_EQ(properties->theme_variant, "dark");
            }
            const testing_support::WindowIcon& icon = shown->icon;
            EXPECT_GT(icon.width, 0u);
            EXPECT_GT(icon.height, 0u);
            // Widened before multiplying, so the product is computed in size_t. The equality shows
            // that the icon's data is complete for its stated size.
            EXPECT_EQ(icon.pixels, static_cast<size_t>(icon.width) * icon.height);
            // A quarter is a low bar: it lets the icon have transparent margins but rejects one
            // that is blank or nearly so.
            EXPECT_GT(icon.opaque, icon.pixels / 4) << "the icon is not all transparent";
        });
        // Checked after the run, so messages from shutdown count as well.
        EXPECT_EQ(log.out().find("[err]"), std::string::npos) << log.out();
        EXPECT_EQ(log.err(), "");
    }
}

// The other windows show their own icons to the window manager.
TEST(MainWindow, BookWindowsShowTheirIcons) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        app.OpenBook().open_book_main_window();
        // The paths are read after the call because it is what opens the windows; it must bring up
        // both, the book window and the editing one.
        const std::string windows[] = {app.OpenBook().window, app.edit_book().edit_book_view};
        for (const std::string& window : windows) {
            SCOPED_TRACE(window);
            // An icon can only be read from the display once the window is there, so each window
            // is waited for.
            ASSERT_TRUE(pump_until(h, [&] { return h.str({"winfo", "ismapped", window}) == "1"; }));
            h.update();
            auto shown = testing_support::shown_window(h, window);
            ASSERT_TRUE(shown);
            const testing_support::WindowIcon& icon = shown->icon;
            EXPECT_GT(icon.width * icon.height, 0u);
            EXPECT_EQ(icon.pixels, static_cast<size_t>(icon.width) * icon.height);
            EXPECT_GT(icon.opaque, 0u);
        }
    });
}

// Hiding and showing the window runs no stale script: nothing reaches standard error.
TEST(MainWindow, ANormalRunWritesNothingOnStandardError) {
    AppRun r;
    testing_support::CaptureLog log;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        // Two rounds, because a script left over from the first hiding may only fail when the
        // window is shown or hidden again.
        for (int round = 0; round < 2; ++round) {
            ASSERT_TRUE(pump_until(h, [&] { return h.str({"winfo", "ismapped", "."}) == "1"; }));
            h.update();
            app.close_window();
            // Runs whatever hiding has queued before the window is shown again, so a failing
            // script has its chance to report.
            h.update();
            app.show_window();
        }
        // The last round ends by asking for the window, so its showing is waited for here before
        // the run ends.
        ASSERT_TRUE(pump_until(h, [&] { return h.str({"winfo", "ismapped", "."}) == "1"; }));
        h.update();
    });
    EXPECT_EQ(log.err(), "");
}

// Another client of the display cannot run scripts in the program: Tk's `send` is gone.
TEST(MainWindow, OtherClientsOfTheDisplayCannotSendScripts) {
    AppRun r;
    // A name of its own: other tests on the display are starting Tk at the same time.
    const std::string our_name = "vellumry-send-" + std::to_string(std::random_device{}() % 1000000000u);
    // Set before the run so that the application uses this host and its name.
    r.host = ui::Host::create(our_name);
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        // Tk adds a suffix such as " #2" when a name is taken. The search below means something
        // only if the name is exactly the one asked for.
        ASSERT_EQ(h.str({"tk", "appname"}), our_name);
        // A known starting value, so that a script which did get through would show.
        h.call({"set", "::vellumry_sent", "no"});
        // A plain Tk interpreter of another program, with its own `send`.
        Tcl_Interp* other = Tcl_CreateInterp();
        ASSERT_EQ(Tcl_Init(other), TCL_OK);
        ASSERT_EQ(Tk_Init(other), TCL_OK) << Tcl_GetStringResult(other);
        // Lists the applications registered on the display for `send`; this one must not be among
        // them.
        ASSERT_EQ(Tcl_Eval(other, "winfo interps"), TCL_OK);
        std::string listed = Tcl_GetStringResult(other);
        EXPECT_EQ(listed.find(our_name), std::string::npos) << listed;
        // The script is one word of its own, so the command is a well-formed `send` and fails for
        // want of a target, not for its syntax.
        Tcl_Obj* words[] = {Tcl_NewStringObj("send", -1), Tcl_NewStringObj(our_name.c_str(), -1),
                            Tcl_NewStringObj("set ::vellumry_sent yes", -1)};
        // New Tcl objects start with a count of zero, and Tcl_EvalObjv needs its caller to hold a
        // reference to each word during the call. The matching decrement frees them.
        for (Tcl_Obj* w : words) Tcl_IncrRefCount(w);
        EXPECT_EQ(Tcl_EvalObjv(other, 3, words, TCL_EVAL_GLOBAL), TCL_ERROR);
        for (Tcl_Obj* w : words) Tcl_DecrRefCount(w);
        Tcl_DeleteInterp(other);
        // A request that had arrived would be handled by the event loop, so the loop runs before
        // the variable is read.
        h.update();
        EXPECT_EQ(h.str({"set", "::vellumry_sent"}), "no");
        // The command is gone from the application's own interpreter too, so it cannot send
        // either.
        EXPECT_EQ(h.str({"info", "commands", "send"}), "");
    });
}
