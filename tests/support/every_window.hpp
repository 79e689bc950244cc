#pragma once
// Every window the program opens, one after the other in one run of the program, for tests that look at
// each as the user sees it (the fit tests, on a screen of their own or under a window manager).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalogue/edit_book.hpp"
#include "catalogue/open_book.hpp"
#include "shell/function_manager.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/on_screen.hpp"
#include "ui/kvtkextra.hpp"
#include "ui/tk_dialogs.hpp"
#include "walkers/cache_window.hpp"
#include "walkers/search_window.hpp"

namespace testing_support {

// Runs `fn` after `ms` milliseconds, from the event loop (inside a box's wait too).
inline void later(ui::Host& h, int ms, std::function<void()> fn) {
    std::string cmd = h.add_command([fn = std::move(fn)](const std::vector<std::string>&) { fn(); });
    h.call({"after", ms, ui::Host::script({cmd})});
}

// A window of the program: its title, and how the user opens it. `look` is called with the window
// once it shows; the boxes that wait for an answer call it from inside their wait, then close. A box
// the system draws itself (Windows' message boxes) is no window of Tk's: `look` gets an empty path
// for it, and reads it through standard_box.
struct Shown {
    std::string title;
    std::function<void(shell::Vellumry&, const std::function<void(const std::string&)>& look)> open;
};

// Waits for the window titled `title`, then lets `look` see it.
inline void when_shown(ui::Host& h, const std::string& title, const std::function<void(const std::string&)>& look) {
    std::string top;
    pump_until(h, [&] { return !(top = toplevel_titled(h, title)).empty(); });
    ASSERT_FALSE(top.empty()) << title << " is not shown";
    h.call({"update"});
    look(top);
}

inline std::vector<Shown> every_window() {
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
                  on_box(h, "準備中", [&h, look](const StandardBox& box) {
                      look(box.window);
                      press_box_button(h, "準備中", "ok");
                  });
                  ui::kvtk_message_with_timeout(h, "正在打開書籍...", "準備中", "info", 20000);
              }},
    };
}

// Opens every window in one run of the program, with books and schedules listed, and lets `look` see
// each.
inline void with_every_window(
    AppRun& r, const std::function<void(shell::Vellumry&, const std::string& title, const std::string& window)>& look) {
    write_bytes(r.folder / "config.ini",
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

} // namespace testing_support
