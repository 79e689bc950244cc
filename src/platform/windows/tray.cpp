// The notification-area icon on Windows: Shell_NotifyIconW on the icon's thread, with a hidden
// top-level tool window of the thread's own that receives the icon's messages and runs the thread's
// message loop. It has to be top-level: the taskbar's "TaskbarCreated" broadcast (Explorer started or
// restarted, a start from the Run key that came before the taskbar) reaches top-level windows only.
// A stop request from another thread is a message posted to that window.
#include "platform/windows/tray.hpp"

#include <windowsx.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <mutex>
#include <string>
#include <utility>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/window_class.hpp"

namespace platform {
namespace windows {
namespace {

std::mutex hooks_mutex;

TrayHooks& hooks_in_force() {
    static TrayHooks hooks;
    return hooks;
}

TrayHooks current_hooks() {
    std::lock_guard lock(hooks_mutex);
    return hooks_in_force();
}

} // namespace

void set_tray_hooks(TrayHooks hooks) {
    std::lock_guard lock(hooks_mutex);
    hooks_in_force() = std::move(hooks);
}

const TrayPixmap* nearest_pixmap(const std::vector<TrayPixmap>& pixmaps, int size) {
    const TrayPixmap* best = nullptr;
    int best_distance = 0;
    for (const TrayPixmap& p : pixmaps) {
        int distance = std::max(std::abs(p.width - size), std::abs(p.height - size));
        // Of two as near, the larger: a picture scaled down looks better than one scaled up.
        if (!best || distance < best_distance || (distance == best_distance && p.width > best->width)) {
            best = &p;
            best_distance = distance;
        }
    }
    return best;
}

HICON make_icon(const TrayPixmap& pixmap) {
    const int width = pixmap.width, height = pixmap.height;
    if (width <= 0 || height <= 0 || width > 256 || height > 256 ||
        pixmap.argb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4)
        throw core::Error(core::fill("系統匣圖示的圖片大小不符: {}x{}，{} 位元組",
                                     {std::to_string(width), std::to_string(height), std::to_string(pixmap.argb.size())}));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // rows top to bottom, as the pixmap has them
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP colour = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!colour) throw core::Error("CreateDIBSection: " + error_text(::GetLastError()));
    // The mask: one bit a pixel, rows padded to 16 bits as CreateBitmap takes them.
    const std::size_t mask_stride = ((static_cast<std::size_t>(width) + 15) / 16) * 2;
    std::vector<std::uint8_t> mask_bits(mask_stride * static_cast<std::size_t>(height), 0);
    auto* out = static_cast<std::uint8_t*>(bits);
    const std::uint8_t* in = pixmap.argb.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, in += 4, out += 4) {
            if (in[0] == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                mask_bits[static_cast<std::size_t>(y) * mask_stride + static_cast<std::size_t>(x) / 8] |=
                    static_cast<std::uint8_t>(0x80u >> (x % 8));
                continue;
            }
            out[0] = in[3]; // blue
            out[1] = in[2]; // green
            out[2] = in[1]; // red
            out[3] = in[0]; // alpha
        }
    }
    HBITMAP mask = ::CreateBitmap(width, height, 1, 1, mask_bits.data());
    if (!mask) {
        DWORD error = ::GetLastError();
        ::DeleteObject(colour);
        throw core::Error("CreateBitmap: " + error_text(error));
    }
    ICONINFO icon_info{TRUE, 0, 0, mask, colour};
    HICON icon = ::CreateIconIndirect(&icon_info);
    DWORD error = ::GetLastError();
    ::DeleteObject(colour);
    ::DeleteObject(mask);
    if (!icon) throw core::Error("CreateIconIndirect: " + error_text(error));
    return icon;
}

} // namespace windows

namespace {

using windows::error_text;
using windows::to_wide;

// Posted by a stop request from another thread.
constexpr UINT stop_message = WM_APP + 2;
constexpr UINT_PTR retry_timer = 1;

LRESULT CALLBACK tray_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l);

const wchar_t* tray_window_class() {
    static const ATOM registered = windows::register_window_class(windows::tray_window_class, tray_window_procedure);
    if (!registered) throw core::Error("RegisterClassExW: " + error_text(::GetLastError()));
    return windows::tray_window_class;
}

class TrayWindow {
public:
    TrayWindow(const TrayIcon& icon, const std::function<void(bool)>& shown)
        : icon_(icon), shown_(shown), hooks_(windows::current_hooks()),
          taskbar_created_(::RegisterWindowMessageW(L"TaskbarCreated")) {
        try {
            make();
        } catch (...) {
            release();
            throw;
        }
    }

    ~TrayWindow() { release(); }

    TrayWindow(const TrayWindow&) = delete;
    TrayWindow& operator=(const TrayWindow&) = delete;

    // Serves the icon until `stop` is requested; then the icon goes.
    void run(std::stop_token stop) {
        stop_ = stop;
        offer();
        std::stop_callback on_stop(stop, [window = window_] { ::PostMessageW(window, stop_message, 0, 0); });
        MSG message;
        while (!stop.stop_requested()) {
            BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
            if (got == 0 || got == -1) break;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        remove();
    }

    LRESULT handle(UINT message, WPARAM w, LPARAM l) {
        if (message == windows::tray_callback_message) {
            // A plain click (NIN_SELECT, the button messages) does nothing: no item is the default one.
            if (HIWORD(l) == windows::tray_icon_id && LOWORD(l) == WM_CONTEXTMENU)
                show_menu(GET_X_LPARAM(w), GET_Y_LPARAM(w));
            return 0;
        }
        if (taskbar_created_ && message == taskbar_created_) {
            // A new taskbar holds none of the old icons.
            offer();
            return 0;
        }
        switch (message) {
        case WM_COMMAND:
            if (HIWORD(w) == 0 && l == 0) run_item(LOWORD(w));
            return 0;
        case WM_TIMER:
            if (w == retry_timer) offer();
            return 0;
        case stop_message:
            // An open menu closes; the loop then sees the stop.
            if (menu_open_) ::EndMenu();
            return 0;
        default: return ::DefWindowProcW(window_, message, w, l);
        }
    }

    void attach(HWND window) { window_ = window; }

private:
    // The picture, the menu and the window.
    void make() {
        if (const TrayPixmap* pixmap = windows::nearest_pixmap(icon_.pixmaps, ::GetSystemMetrics(SM_CXSMICON)))
            picture_ = windows::make_icon(*pixmap);
        menu_ = ::CreatePopupMenu();
        if (!menu_) fail("CreatePopupMenu");
        for (std::size_t i = 0; i < icon_.menu.size(); ++i)
            if (!::AppendMenuW(menu_, MF_STRING, i + 1, to_wide(icon_.menu[i].label).c_str())) fail("AppendMenuW");
        window_ = ::CreateWindowExW(WS_EX_TOOLWINDOW, tray_window_class(), to_wide(icon_.name).c_str(), WS_POPUP, 0, 0,
                                    0, 0, nullptr, nullptr, ::GetModuleHandleW(nullptr), this);
        if (!window_) fail("CreateWindowExW");
        // A program run as administrator still hears a taskbar that starts after it.
        if (taskbar_created_) ::ChangeWindowMessageFilterEx(window_, taskbar_created_, MSGFLT_ALLOW, nullptr);
    }

    void release() {
        if (window_) {
            ::SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
            ::DestroyWindow(window_);
            window_ = nullptr;
        }
        if (menu_) ::DestroyMenu(menu_);
        if (picture_) ::DestroyIcon(picture_);
        menu_ = nullptr;
        picture_ = nullptr;
    }

    [[noreturn]] static void fail(const char* call) {
        throw core::Error(core::fill("系統匣圖示無法顯示: {}: {}", {call, error_text(::GetLastError())}));
    }

    NOTIFYICONDATAW icon_data(UINT flags) const {
        NOTIFYICONDATAW d{};
        d.cbSize = sizeof d;
        d.hWnd = window_;
        d.uID = windows::tray_icon_id;
        d.uFlags = flags;
        d.uCallbackMessage = windows::tray_callback_message;
        d.hIcon = picture_;
        // The tip holds 127 characters and its end; a pair of surrogates is never cut in two.
        std::wstring tip = to_wide(icon_.title);
        constexpr std::size_t room = std::size(d.szTip) - 1;
        if (tip.size() > room) {
            tip.resize(room);
            if (IS_HIGH_SURROGATE(tip.back())) tip.pop_back();
        }
        std::copy(tip.begin(), tip.end(), d.szTip);
        return d;
    }

    bool notify(DWORD message, NOTIFYICONDATAW& d) {
        return hooks_.notify_icon ? hooks_.notify_icon(message, &d) : ::Shell_NotifyIconW(message, &d);
    }

    // Offers the icon to the notification area. An add the taskbar did not confirm may still have been
    // taken (Explorer busy past the call's time limit, or an icon of ours it already holds): then the
    // icon takes a change, and counts as shown.
    void offer() {
        NOTIFYICONDATAW d = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
        offered_ = true;
        bool taken = notify(NIM_ADD, d);
        if (!taken) taken = notify(NIM_MODIFY, d);
        if (taken) {
            ::KillTimer(window_, retry_timer);
            d.uVersion = NOTIFYICON_VERSION_4;
            notify(NIM_SETVERSION, d);
            set_shown(true);
            return;
        }
        set_shown(false);
        // The call tells no reason (Explorer not started yet, or busy, or refusing).
        warn("通知區域沒有接受圖示");
        ::SetTimer(window_, retry_timer, static_cast<UINT>(std::clamp<long long>(hooks_.retry_interval.count(), 10, 0x7fffffff)),
                   nullptr);
    }

    void remove() {
        ::KillTimer(window_, retry_timer);
        if (offered_) {
            NOTIFYICONDATAW d = icon_data(0);
            notify(NIM_DELETE, d);
        }
        set_shown(false);
    }

    void show_menu(int x, int y) {
        if (menu_open_ || stop_.stop_requested()) return;
        // In the foreground the menu closes when the user clicks elsewhere.
        ::SetForegroundWindow(window_);
        UINT flags = TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN |
                     (::GetSystemMetrics(SM_MENUDROPALIGNMENT) ? TPM_RIGHTALIGN : TPM_LEFTALIGN);
        menu_open_ = true;
        auto picked = static_cast<UINT>(::TrackPopupMenu(menu_, flags, x, y, 0, window_, nullptr));
        menu_open_ = false;
        // The menu's next opening works only once the window has had a message after this one.
        ::PostMessageW(window_, WM_NULL, 0, 0);
        if (picked && !stop_.stop_requested()) run_item(picked);
    }

    void run_item(UINT id) {
        if (id < 1 || id > icon_.menu.size()) return;
        const TrayMenuItem& item = icon_.menu[id - 1];
        if (!item.action) return;
        try {
            item.action();
        } catch (const std::exception& e) {
            core::log::err(core::fill("[err]系統匣選單項目 {} 失敗: {}", {item.label, e.what()}));
        }
    }

    // One warning for the run, while the icon does not show.
    void warn(const std::string& why) {
        if (warned_ || shown_now_) return;
        warned_ = true;
        core::log::err(core::fill("[warn]系統匣圖示未能顯示，桌面出現通知區域時再顯示: {}", {why}));
    }

    void set_shown(bool shown) {
        if (shown == shown_now_) return;
        shown_now_ = shown;
        if (shown_) shown_(shown);
    }

    const TrayIcon& icon_;
    const std::function<void(bool)>& shown_;
    windows::TrayHooks hooks_;
    UINT taskbar_created_;
    HICON picture_ = nullptr;
    HMENU menu_ = nullptr;
    HWND window_ = nullptr;
    std::stop_token stop_;
    bool offered_ = false;
    bool menu_open_ = false;
    bool shown_now_ = false;
    bool warned_ = false;
};

LRESULT CALLBACK tray_window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* tray = static_cast<TrayWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(tray));
        tray->attach(window);
    }
    auto* tray = reinterpret_cast<TrayWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!tray) return ::DefWindowProcW(window, message, w, l);
    // Nothing thrown crosses the system's frames.
    try {
        return tray->handle(message, w, l);
    } catch (...) {
        core::log::err(core::fill("[err]系統匣圖示: {}", {core::describe(std::current_exception())}));
        return 0;
    }
}

} // namespace

void run_tray(const TrayIcon& icon, const TrayPlace&, const std::function<void(bool shown)>& shown,
              std::stop_token stop) {
    TrayWindow tray(icon, shown);
    tray.run(stop);
}

} // namespace platform
