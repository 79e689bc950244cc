#pragma once
// The Windows side of the tray icon, beside platform/tray.hpp: the icon's picture as an HICON, the
// hidden window's class and the icon's messages, and two seams for tests (the call that offers the
// icon to the notification area, and how long a refused icon waits before it is offered again).
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/tray.hpp"

namespace platform::windows {

// The hidden top-level tool window that owns the icon and receives its messages, one per running icon.
// Its title is the icon's name.
inline constexpr wchar_t tray_window_class[] = L"VellumryTrayWindow";
// The icon's id, and the message its events come in. The icon speaks NOTIFYICON_VERSION_4: the event
// in the low word of lParam, the icon's id in the high word, the point the menu opens at in wParam.
inline constexpr UINT tray_icon_id = 1;
inline constexpr UINT tray_callback_message = WM_APP + 1;
// The menu's items are the commands 1, 2, ... from the top; a WM_COMMAND of one to the hidden window
// runs that item as picking it from the menu does.

// The pixmap whose size is nearest `size` (of two as near, the larger); null when there is none.
const TrayPixmap* nearest_pixmap(const std::vector<TrayPixmap>& pixmaps, int size);

// The pixmap as an icon: a 32-bit colour picture with its alpha (not premultiplied, fully transparent
// pixels black) and a mask set where a pixel is fully transparent. Raises core::Error for a pixmap
// whose bytes do not match its size or that is larger than an icon can be, and when the system
// refuses. The caller destroys the icon.
HICON make_icon(const TrayPixmap& pixmap);

struct TrayHooks {
    // Offers, changes and removes the icon; Shell_NotifyIconW when empty.
    std::function<BOOL(DWORD message, NOTIFYICONDATAW* data)> notify_icon;
    // How long an icon that the notification area did not take waits before it is offered again.
    std::chrono::milliseconds retry_interval{10000};
};

// What icons started from now on use; TrayHooks{} gives the real ones back.
void set_tray_hooks(TrayHooks hooks);

} // namespace platform::windows
