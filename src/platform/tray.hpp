#pragma once
// The program's icon in the desktop's notification area, with a context menu. It runs on a thread of
// its own: everything it uses of the desktop is touched by that thread only, and the menu's actions
// run there too.
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace platform {

// One size of the icon's picture: rows top to bottom, each pixel four bytes A, R, G, B (32-bit ARGB
// in network byte order), no padding between rows.
struct TrayPixmap {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> argb;
};

struct TrayMenuItem {
    std::string label;
    // Runs on the icon's thread when the item is picked.
    std::function<void()> action;
};

struct TrayIcon {
    std::string name;  // what the desktop knows the icon by
    std::string title; // shown when the pointer rests on the icon
    std::vector<TrayPixmap> pixmaps;
    // The context menu, top to bottom. No item is the default one: a plain click does nothing.
    std::vector<TrayMenuItem> menu;
};

// Where the icon is shown: `bus_address` names the desktop session's message bus (empty: the one of
// this session, as the environment tells). Windows has one notification area, the taskbar's, and
// takes no place.
struct TrayPlace {
    std::string bus_address;
};

// Shows `icon` and serves it on the calling thread until `stop` is requested; then the icon goes.
// `shown` is told (on this thread) each time the icon appears in the notification area or leaves it.
// The notification area is asked without waiting on it, so one that hangs never holds this thread or
// its stop; the icon counts as shown as soon as it answers, however late. While there is no
// notification area (or it has not answered within 2 seconds), one "[warn]" line goes to standard
// error and the icon waits: it comes as soon as one starts or answers, and again each time one starts. Without a session bus to show it on, one "[warn]" line and it returns
// at once. Raises core::Error when the icon cannot be served (its name cannot be had, or the bus
// went away under it).
// On Windows the icon is offered to the taskbar (Shell_NotifyIconW, which waits for its answer): one that
// does not take it gets the "[warn]" line, and the icon is offered again every 10 seconds and each
// time a taskbar starts; one that took it without saying so counts as shown from the next offer.
// Raises core::Error when the icon's window or picture cannot be made.
void run_tray(const TrayIcon& icon, const TrayPlace& place, const std::function<void(bool shown)>& shown,
              std::stop_token stop);

} // namespace platform
