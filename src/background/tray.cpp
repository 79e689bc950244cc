/*
 * Builds the tray icon's menu and pictures and runs the icon on the calling thread. tray_main
 * installs the close handler, then fills one TrayIcon from tray_menu and tray_pixmaps and hands it
 * to platform::run_tray with the stop token. The picture goes from the file through a resize and a
 * byte reordering, once per size.
 */
#include "background/tray.hpp"

#include <exception>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace background {

std::vector<platform::TrayMenuItem> tray_menu(const TrayActions& actions) {
    std::vector<platform::TrayMenuItem> menu = {
        {"打開視窗", actions.show_window},
        {"重新啟動排程", actions.reset_schedule_thread},
        {"退出", actions.quit_vellumry},
    };
    if (actions.open_debug_window) menu.push_back({"打開除錯視窗", actions.open_debug_window});
    return menu;
}

platform::TrayPixmap tray_pixmap(const imaging::Picture& picture) {
    platform::TrayPixmap pixmap{picture.width, picture.height, {}};
    pixmap.argb.resize(picture.byte_size());
    const std::uint8_t* from = picture.rgba.data();
    std::uint8_t* to = pixmap.argb.data();
    // Each pixel's alpha moves from last to first: the bytes 10, 20, 30, 255 become 255, 10, 20,
    // 30.
    for (std::size_t i = 0; i < picture.byte_size(); i += 4) {
        to[i] = from[i + 3];
        to[i + 1] = from[i];
        to[i + 2] = from[i + 1];
        to[i + 3] = from[i + 2];
    }
    return pixmap;
}

std::vector<platform::TrayPixmap> tray_pixmaps(const imaging::Picture& picture) {
    std::vector<platform::TrayPixmap> pixmaps;
    // Each size is scaled from the full picture, not from the size before it, so losses don't add
    // up.
    for (int size : tray_icon_sizes) pixmaps.push_back(tray_pixmap(imaging::resize_picture(picture, size, size)));
    return pixmaps;
}

void tray_main(const TraySetup& setup, std::stop_token stop) {
    // From here on the main window's close button hides it (while the icon shows).
    if (setup.install_close_handler) setup.install_close_handler();
    try {
        platform::TrayIcon vellumry_tray;
        vellumry_tray.menu = tray_menu(setup.actions);
        imaging::Picture picture = imaging::open_picture(setup.icon_path);
        vellumry_tray.name = "Vellumry工具";
        vellumry_tray.title = "Vellumry工具";
        vellumry_tray.pixmaps = tray_pixmaps(picture);
        platform::run_tray(vellumry_tray, setup.place, setup.shown, stop);
    } catch (const std::exception&) {
        core::log::err(core::fill("[err]系統匣執行緒已結束: {}", {core::describe(std::current_exception())}));
    }
}

} // namespace background
