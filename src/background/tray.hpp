#pragma once
// The program's tray icon: its menu, its picture and the body of the thread that runs it. The window
// work of the menu (and the main window's close handler) belongs to the UI thread: the application
// hands it in as functions that post it there.
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "imaging/picture.hpp"
#include "platform/tray.hpp"

namespace background {

// What the menu's items do, each run on the tray thread when picked.
struct TrayActions {
    std::function<void()> show_window;           // "打開視窗"
    std::function<void()> reset_schedule_thread; // "重新啟動排程"
    std::function<void()> quit_vellumry;         // "退出"
    std::function<void()> open_debug_window;     // "打開除錯視窗"; empty: the menu has no such item
};

// The menu, top to bottom: 打開視窗, 重新啟動排程, 退出, and 打開除錯視窗 when it has an action.
std::vector<platform::TrayMenuItem> tray_menu(const TrayActions& actions);

// The sizes the icon's picture is offered at (panels pick the one nearest their own).
inline constexpr int tray_icon_sizes[] = {16, 22, 24, 32, 48, 64};
// The picture as 32-bit ARGB in network byte order (A, R, G, B bytes), as the notification area takes it.
platform::TrayPixmap tray_pixmap(const imaging::Picture& picture);
// The picture scaled to each of tray_icon_sizes.
std::vector<platform::TrayPixmap> tray_pixmaps(const imaging::Picture& picture);

struct TraySetup {
    // Posts the main window's new close handler to the UI thread: the thread's first step, before
    // anything can fail.
    std::function<void()> install_close_handler;
    TrayActions actions;
    // The icon's picture file (the program's .ico).
    std::string icon_path;
    platform::TrayPlace place;
    // Told on the tray thread whenever the icon appears in the notification area or leaves it.
    std::function<void(bool shown)> shown;
};

// The tray thread's body: installs the close handler, builds the menu, opens the picture, makes the
// icon "Vellumry工具" and runs it until `stop` is requested. A failure ends the thread with a report
// on standard error.
void tray_main(const TraySetup& setup, std::stop_token stop);

} // namespace background
