// The tray icon on Windows, under wine on a bare X server, where wine shows its own notification area
// (a window of its X11 driver with one child window per icon). What the user sees is read from that
// window's pixels; the user's clicks are the mouse messages of the icon's window there, and the menu
// is the popup menu window that opens. A taskbar that refuses icons, or answers late, is a hidden
// "Shell_TrayWnd" of the test's own, which Shell_NotifyIconW finds before wine's own. Every test here
// holds the "wine_tray" resource lock: such a taskbar would take the icons of any other test. The
// notification area is read in the screen's bottom-right corner, where no window of the tests running
// beside lies (see tray_in_view).
#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "background/tray.hpp"
#include "core/error.hpp"
#include "core/stop_list.hpp"
#include "imaging/picture.hpp"
#include "platform/tray.hpp"
#include "platform/windows/tray.hpp"
#include "platform/windows/wide.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"

using platform::windows::from_wide;
using platform::windows::to_wide;
using testing_support::CaptureLog;
using testing_support::eventually;
using testing_support::lines_of;

namespace {

// ---- pictures ----

// A square pixmap of `size` in one colour (0xRRGGBB), opaque but for a transparent `border`.
platform::TrayPixmap square(int size, std::uint32_t rgb, int border = 0) {
    platform::TrayPixmap p{size, size, {}};
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            bool inside = x >= border && y >= border && x < size - border && y < size - border;
            p.argb.push_back(inside ? 0xff : 0);
            p.argb.push_back(static_cast<std::uint8_t>(rgb >> 16));
            p.argb.push_back(static_cast<std::uint8_t>(rgb >> 8));
            p.argb.push_back(static_cast<std::uint8_t>(rgb));
        }
    return p;
}

// Each size of the program's icon in a colour of its own: what shows tells which size was taken.
struct Colours {
    std::uint32_t small;                // the 16-pixel picture, which wine's small icon size takes
    std::vector<std::uint32_t> others; // 22, 24, 32, 48, 64
};

std::vector<platform::TrayPixmap> coloured_pixmaps(const Colours& c) {
    std::vector<platform::TrayPixmap> pixmaps{square(16, c.small, 2)};
    const int sizes[] = {22, 24, 32, 48, 64};
    for (size_t i = 0; i < std::size(sizes); ++i) pixmaps.push_back(square(sizes[i], c.others[i]));
    return pixmaps;
}

// The 16-pixel picture has a transparent border of 2: 12 x 12 pixels of its colour show.
constexpr size_t small_colour_pixels = 12 * 12;

// The colour picture and mask of an icon, as 0xAARRGGBB and one bool a pixel, rows top to bottom.
struct IconBits {
    int width = 0, height = 0;
    std::vector<std::uint32_t> colour;
    std::vector<bool> mask;
};

IconBits bits_of(HICON icon) {
    IconBits out;
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) return out;
    BITMAP bm{};
    ::GetObjectW(info.hbmColor, sizeof bm, &bm);
    out.width = bm.bmWidth;
    out.height = bm.bmHeight;
    HDC dc = ::GetDC(nullptr);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = out.width;
    bi.bmiHeader.biHeight = -out.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    out.colour.resize(static_cast<size_t>(out.width) * out.height);
    ::GetDIBits(dc, info.hbmColor, 0, out.height, out.colour.data(), &bi, DIB_RGB_COLORS);
    // The mask read as 32 bits a pixel: set bits come back white.
    std::vector<std::uint32_t> mask(out.colour.size());
    ::GetDIBits(dc, info.hbmMask, 0, out.height, mask.data(), &bi, DIB_RGB_COLORS);
    for (std::uint32_t m : mask) out.mask.push_back((m & 0xffffff) != 0);
    ::ReleaseDC(nullptr, dc);
    ::DeleteObject(info.hbmColor);
    ::DeleteObject(info.hbmMask);
    return out;
}

// ---- what shows on the screen ----

// A window's pixels as 0xRRGGBB, rows top to bottom.
struct Shot {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    // How many pixels of `rgb` lie in `area` (client coordinates).
    size_t count(std::uint32_t rgb, RECT area) const {
        size_t n = 0;
        for (int y = std::max(0, static_cast<int>(area.top)); y < std::min(height, static_cast<int>(area.bottom)); ++y)
            for (int x = std::max(0, static_cast<int>(area.left)); x < std::min(width, static_cast<int>(area.right)); ++x)
                n += pixels[static_cast<size_t>(y) * width + x] == rgb;
        return n;
    }
    size_t count(std::uint32_t rgb) const { return count(rgb, RECT{0, 0, width, height}); }
};

// What `window` shows, read from its device context. Wine reads another process's top-level window
// this way, not its child windows: those are read through their parent.
Shot shot(HWND window) {
    Shot s;
    RECT r{};
    ::GetClientRect(window, &r);
    s.width = r.right;
    s.height = r.bottom;
    if (s.width <= 0 || s.height <= 0) return s;
    HDC dc = ::GetDC(window);
    HDC memory = ::CreateCompatibleDC(dc);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = s.width;
    bi.bmiHeader.biHeight = -s.height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ before = ::SelectObject(memory, bitmap);
    if (::BitBlt(memory, 0, 0, s.width, s.height, dc, 0, 0, SRCCOPY)) {
        ::GdiFlush();
        auto* p = static_cast<const std::uint32_t*>(bits);
        s.pixels.assign(p, p + static_cast<size_t>(s.width) * s.height);
        for (std::uint32_t& px : s.pixels) px &= 0xffffff;
    } else {
        s.width = s.height = 0;
    }
    ::SelectObject(memory, before);
    ::DeleteObject(bitmap);
    ::DeleteDC(memory);
    ::ReleaseDC(window, dc);
    return s;
}

std::wstring class_of(HWND window) {
    wchar_t name[128] = {};
    ::GetClassNameW(window, name, 128);
    return name;
}

// Wine's own notification area on a bare X server.
HWND wine_tray() { return ::FindWindowW(L"__winex11_standalone_tray", nullptr); }

std::string text_of(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " to " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Wine's notification area where its pixels can be read. Wine opens it at the screen's top left, and
// every window of the window tests running beside opens there too (a window without a place of its own
// gets the top-left corner under wine), above it: the icons read there vanish whenever such a window
// comes. So it is moved to the bottom-right corner, where those tests put no window (the work-area
// tests, which fill the work area, hold the "wine_tray" lock). A window lying over it all the same
// ends the test, named: what shows there is then no answer, neither an icon nor its absence.
HWND tray_in_view() {
    HWND tray = wine_tray();
    if (!tray) return nullptr;
    RECT frame{};
    ::GetWindowRect(tray, &frame);
    const int x = ::GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left);
    const int y = ::GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top);
    if (frame.left != x || frame.top != y) {
        ::SetWindowPos(tray, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        ::GetWindowRect(tray, &frame);
        if (frame.left != x || frame.top != y)
            throw std::runtime_error("wine's notification area stays at " + text_of(frame));
    }
    // What shot() reads: the client area, on the screen.
    RECT inside{};
    ::GetClientRect(tray, &inside);
    ::MapWindowPoints(tray, nullptr, reinterpret_cast<POINT*>(&inside), 2);
    for (HWND above = ::GetWindow(tray, GW_HWNDPREV); above; above = ::GetWindow(above, GW_HWNDPREV)) {
        RECT r{}, common{};
        if (!::IsWindowVisible(above) || !::GetWindowRect(above, &r) || !::IntersectRect(&common, &r, &inside)) continue;
        wchar_t title[128] = {};
        ::GetWindowTextW(above, title, 128);
        DWORD pid = 0;
        ::GetWindowThreadProcessId(above, &pid);
        throw std::runtime_error("a window lies over wine's notification area (" + text_of(inside) + "): class " +
                                 from_wide(class_of(above)) + ", title \"" + from_wide(title) + "\", at " + text_of(r) +
                                 ", process " + std::to_string(pid));
    }
    return tray;
}

// The icon windows of wine's notification area that show.
std::vector<HWND> wine_icons() {
    std::vector<HWND> found;
    HWND tray = wine_tray();
    if (!tray || !::IsWindowVisible(tray)) return found;
    for (HWND icon = ::FindWindowExW(tray, nullptr, L"__winex11_tray_icon", nullptr); icon;
         icon = ::FindWindowExW(tray, icon, L"__winex11_tray_icon", nullptr))
        if (::IsWindowVisible(icon)) found.push_back(icon);
    return found;
}

// Where an icon window lies in the notification area's client coordinates.
RECT area_of(HWND icon) {
    RECT r{};
    ::GetWindowRect(icon, &r);
    ::MapWindowPoints(nullptr, wine_tray(), reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// How many pixels of `rgb` each icon shows (icons that show none left out).
std::vector<std::pair<HWND, size_t>> icon_pixels(std::uint32_t rgb) {
    std::vector<std::pair<HWND, size_t>> found;
    std::vector<HWND> icons = wine_icons();
    if (icons.empty()) return found;
    Shot tray = shot(tray_in_view());
    for (HWND icon : icons)
        if (size_t n = tray.count(rgb, area_of(icon))) found.emplace_back(icon, n);
    return found;
}

// The icons that show in wine's notification area with `rgb` among their pixels.
std::vector<HWND> icons_showing(std::uint32_t rgb) {
    std::vector<HWND> out;
    for (auto& [icon, n] : icon_pixels(rgb)) out.push_back(icon);
    return out;
}

// The pixels of `rgb` in the one icon that shows it (0 when none or several do).
size_t pixels_of_the_icon_showing(std::uint32_t rgb) {
    auto found = icon_pixels(rgb);
    return found.size() == 1 ? found[0].second : 0;
}

// The windows of this process of `window_class` (top-level).
std::vector<HWND> own_windows(const wchar_t* window_class) {
    struct Search {
        const wchar_t* window_class;
        std::vector<HWND> found;
    } search{window_class, {}};
    ::EnumWindows(
        [](HWND window, LPARAM l) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(l);
            DWORD pid = 0;
            ::GetWindowThreadProcessId(window, &pid);
            if (pid == ::GetCurrentProcessId() && class_of(window) == s.window_class) s.found.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// The icon's hidden window (the tray's own, in this process).
HWND tray_window() {
    std::vector<HWND> found = own_windows(platform::windows::tray_window_class);
    return found.size() == 1 ? found[0] : nullptr;
}

// The popup menu shown by this process, if any.
HWND open_menu() {
    for (HWND menu : own_windows(L"#32768"))
        if (::IsWindowVisible(menu)) return menu;
    return nullptr;
}

std::vector<std::string> labels_of(HWND menu_window) {
    std::vector<std::string> labels;
    auto menu = reinterpret_cast<HMENU>(::SendMessageW(menu_window, MN_GETHMENU, 0, 0));
    for (int i = 0; menu && i < ::GetMenuItemCount(menu); ++i) {
        wchar_t text[128] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
        labels.push_back(from_wide(text));
    }
    return labels;
}

// A click of `button` on the icon window of wine's notification area, as the user makes it.
void click(HWND icon, bool right, bool twice = false) {
    UINT down = right ? WM_RBUTTONDOWN : WM_LBUTTONDOWN, up = right ? WM_RBUTTONUP : WM_LBUTTONUP;
    WPARAM held = right ? MK_RBUTTON : MK_LBUTTON;
    ::PostMessageW(icon, down, held, MAKELPARAM(8, 8));
    ::PostMessageW(icon, up, 0, MAKELPARAM(8, 8));
    if (twice) {
        ::PostMessageW(icon, right ? WM_RBUTTONDBLCLK : WM_LBUTTONDBLCLK, held, MAKELPARAM(8, 8));
        ::PostMessageW(icon, up, 0, MAKELPARAM(8, 8));
    }
}

// A new taskbar says so to every top-level window (Explorer started again).
void taskbar_starts() { ::PostMessageW(HWND_BROADCAST, ::RegisterWindowMessageW(L"TaskbarCreated"), 0, 0); }

// ---- the tray thread ----

// What the icon's thread did, as the test's callbacks saw it.
struct Record {
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<DWORD> threads;
    std::atomic<bool> shown{false};
    std::atomic<int> shown_changes{0};

    void add(const std::string& what) {
        std::lock_guard lock(mutex);
        calls.push_back(what);
        threads.push_back(::GetCurrentThreadId());
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// An icon on a thread of its own, its menu's items recorded by name.
class IconRun {
public:
    IconRun(const Colours& colours, std::vector<std::string> items = {"打開視窗", "重新啟動排程", "退出"},
            std::string title = "Vellumry工具") {
        icon_.name = "Vellumry工具";
        icon_.title = std::move(title);
        icon_.pixmaps = coloured_pixmaps(colours);
        for (const std::string& item : items) icon_.menu.push_back({item, [this, item] { record.add(item); }});
        start();
    }
    explicit IconRun(platform::TrayIcon icon) : icon_(std::move(icon)) { start(); }
    ~IconRun() { stop(); }

    // Stops the thread as the end of the run does; whether it ended within the budget (generous: a
    // thread its stop does not wake would never end).
    bool stop() {
        if (stopped_) return true;
        stopped_ = true;
        core::StopList list;
        auto registration = list.add(thread_.stop_entry("tray"));
        return list.stop_all(std::chrono::seconds(20)).empty();
    }
    // The thread of the icon's window.
    DWORD thread_id() const { return ::GetWindowThreadProcessId(tray_window(), nullptr); }

    Record record;

private:
    void start() {
        thread_ = core::OwnedThread([this](std::stop_token stop) {
            try {
                platform::run_tray(icon_, {}, [this](bool shown) {
                    record.shown = shown;
                    ++record.shown_changes;
                }, stop);
            } catch (const std::exception& e) {
                record.add(std::string("failed: ") + e.what());
            }
        });
    }

    platform::TrayIcon icon_;
    core::OwnedThread thread_;
    bool stopped_ = false;
};

// Test seams in force while it lives; the real ones back after.
class Hooks {
public:
    explicit Hooks(platform::windows::TrayHooks hooks) { platform::windows::set_tray_hooks(std::move(hooks)); }
    ~Hooks() { platform::windows::set_tray_hooks({}); }
};

size_t count_warnings(const std::string& text) {
    size_t n = 0;
    for (const std::string& line : lines_of(text)) n += line.rfind("[warn]", 0) == 0;
    return n;
}

// ---- a taskbar of the test's own ----

// A hidden "Shell_TrayWnd" on a thread of its own, above wine's in the order windows are found: every
// Shell_NotifyIconW of the desktop comes to it while it lives. `decide` answers each (given the NIM_
// message, which wine's call carries in dwData): refuse it, or forward it to wine's taskbar and pass
// its answer on, or forward it and report a failure all the same.
class FakeTaskbar {
public:
    enum class Answer { refuse, forward, forward_but_refuse };
    using Decide = std::function<Answer(DWORD message)>;

    explicit FakeTaskbar(Decide decide) : decide_(std::move(decide)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return window_ != nullptr || failed_; });
    }
    ~FakeTaskbar() {
        if (window_) ::PostMessageW(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND window() const { return window_; }
    std::vector<DWORD> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_NCCREATE)
            ::SetWindowLongPtrW(window, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams));
        auto* self = reinterpret_cast<FakeTaskbar*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_COPYDATA) {
            auto* data = reinterpret_cast<COPYDATASTRUCT*>(l);
            auto nim = static_cast<DWORD>(data->dwData);
            {
                std::lock_guard lock(self->mutex_);
                self->calls_.push_back(nim);
            }
            Answer answer = self->decide_(nim);
            if (answer == Answer::refuse) return FALSE;
            // Wine's own taskbar: the next one after this in the order windows are found.
            HWND real = ::FindWindowExW(nullptr, window, L"Shell_TrayWnd", nullptr);
            LRESULT result = real ? ::SendMessageW(real, WM_COPYDATA, w, l) : FALSE;
            return answer == Answer::forward ? result : FALSE;
        }
        if (message == WM_DESTROY) ::PostQuitMessage(0);
        return ::DefWindowProcW(window, message, w, l);
    }

    void run() {
        WNDCLASSEXW c{};
        c.cbSize = sizeof c;
        c.lpfnWndProc = procedure;
        c.hInstance = ::GetModuleHandleW(nullptr);
        c.lpszClassName = L"Shell_TrayWnd";
        ::RegisterClassExW(&c); // once per process; a second registration fails harmlessly
        HWND window = ::CreateWindowExW(WS_EX_TOOLWINDOW, L"Shell_TrayWnd", L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        c.hInstance, this);
        {
            std::lock_guard lock(mutex_);
            window_ = window;
            failed_ = window == nullptr;
        }
        cv_.notify_all();
        MSG message;
        while (window && ::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    }

    Decide decide_;
    std::mutex mutex_;
    std::condition_variable cv_;
    HWND window_ = nullptr;
    bool failed_ = false;
    std::vector<DWORD> calls_;
    std::thread thread_;
};

// Every Shell_NotifyIconW call an icon makes, with what it carried, passed on to the real one.
struct Call {
    DWORD message;
    BOOL result;
    HWND window;
    UINT id, flags, callback_message, version;
    std::wstring tip;
    IconBits picture;
};

class CallRecorder {
public:
    explicit CallRecorder(std::function<BOOL(DWORD, NOTIFYICONDATAW*)> pass_on = nullptr)
        : pass_on_(pass_on ? std::move(pass_on) : [](DWORD m, NOTIFYICONDATAW* d) { return ::Shell_NotifyIconW(m, d); }) {}
    platform::windows::TrayHooks hooks(std::chrono::milliseconds retry = std::chrono::seconds(10)) {
        return {[this](DWORD message, NOTIFYICONDATAW* d) {
                    BOOL result = pass_on_(message, d);
                    Call call{message, result, d->hWnd, d->uID, d->uFlags, d->uCallbackMessage, d->uVersion, d->szTip,
                              (d->uFlags & NIF_ICON) ? bits_of(d->hIcon) : IconBits{}};
                    std::lock_guard lock(mutex_);
                    calls_.push_back(std::move(call));
                    return result;
                },
                retry};
    }
    std::vector<Call> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::vector<std::pair<DWORD, BOOL>> outline() {
        std::vector<std::pair<DWORD, BOOL>> out;
        for (const Call& c : calls()) out.emplace_back(c.message, c.result);
        return out;
    }

private:
    std::function<BOOL(DWORD, NOTIFYICONDATAW*)> pass_on_;
    std::mutex mutex_;
    std::vector<Call> calls_;
};

const Colours colours_a{0xe0107a, {0x10e020, 0x2040f0, 0xf0f010, 0x10f0f0, 0x804000}};

} // namespace

// ---- the picture ----

TEST(WindowsTrayPicture, TheSizeNearestTheSmallIconIsTaken) {
    std::vector<platform::TrayPixmap> program;
    for (int size : background::tray_icon_sizes) program.push_back(square(size, 0));
    struct Case {
        int wanted, taken;
    };
    // 16 at 96 dpi; 20 at 120; 24 at 144; 32 at 192. Of two as near, the larger.
    const Case cases[] = {{16, 16}, {20, 22}, {19, 22}, {18, 16}, {23, 24}, {24, 24}, {28, 32}, {40, 48}, {56, 64}, {96, 64}, {1, 16}};
    for (const Case& c : cases) {
        const platform::TrayPixmap* p = platform::windows::nearest_pixmap(program, c.wanted);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->width, c.taken) << "for " << c.wanted;
    }
    EXPECT_EQ(platform::windows::nearest_pixmap({}, 16), nullptr);
}

TEST(WindowsTrayPicture, PixelsKeepTheirColourAndAlphaAndTransparentOnesAreMasked) {
    // A row of every kind of pixel, twice over in a picture of odd width (mask rows are padded).
    const std::vector<std::uint32_t> row = {0xff102030, 0x80ff0000, 0x01abcdef, 0x00ffffff, 0x00000000, 0xff000000, 0x7f00ff00};
    platform::TrayPixmap p{static_cast<int>(row.size()), 2, {}};
    for (int y = 0; y < 2; ++y)
        for (std::uint32_t argb : row)
            for (int shift : {24, 16, 8, 0}) p.argb.push_back(static_cast<std::uint8_t>(argb >> shift));
    HICON icon = platform::windows::make_icon(p);
    ASSERT_NE(icon, nullptr);
    IconBits bits = bits_of(icon);
    ::DestroyIcon(icon);
    ASSERT_EQ(bits.width, p.width);
    ASSERT_EQ(bits.height, 2);
    for (size_t i = 0; i < bits.colour.size(); ++i) {
        std::uint32_t argb = row[i % row.size()];
        bool transparent = (argb >> 24) == 0;
        EXPECT_EQ(bits.colour[i], transparent ? 0u : argb) << "pixel " << i;
        EXPECT_EQ(bits.mask[i], transparent) << "pixel " << i;
    }
}

TEST(WindowsTrayPicture, APixmapWhoseBytesDoNotMatchItsSizeIsRefused) {
    struct Case {
        int width, height;
        size_t bytes;
    };
    const Case cases[] = {{16, 16, 16 * 16 * 4 - 1}, {16, 16, 16 * 16 * 4 + 4}, {0, 16, 0}, {-4, -4, 64}, {16, 0, 0},
                          {257, 1, 257 * 4}, {16, 16, 0}};
    for (const Case& c : cases) {
        platform::TrayPixmap p{c.width, c.height, std::vector<std::uint8_t>(c.bytes, 0xff)};
        EXPECT_THROW(platform::windows::make_icon(p), core::Error) << c.width << "x" << c.height << " " << c.bytes;
    }
}

// ---- the icon in wine's notification area ----

TEST(WindowsTray, TheIconShowsItsSmallPictureUntilTheStop) {
    ASSERT_EQ(::GetSystemMetrics(SM_CXSMICON), 16) << "the colours below are set for 16-pixel small icons";
    CaptureLog log;
    IconRun run(colours_a);
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    ASSERT_NE(wine_tray(), nullptr) << "wine shows no notification area of its own";
    // The 16-pixel picture shows whole, its transparent border as the area's own background; no other
    // size shows.
    ASSERT_TRUE(eventually([&] { return pixels_of_the_icon_showing(colours_a.small) == small_colour_pixels; }))
        << pixels_of_the_icon_showing(colours_a.small);
    HWND icon = icons_showing(colours_a.small).at(0);
    Shot tray = shot(tray_in_view());
    EXPECT_EQ(tray.count(0x000000, area_of(icon)), 0u) << "transparent pixels drawn black";
    for (std::uint32_t other : colours_a.others) EXPECT_EQ(tray.count(other), 0u) << std::hex << other;

    EXPECT_TRUE(run.stop());
    EXPECT_FALSE(run.record.shown.load());
    EXPECT_EQ(run.record.shown_changes.load(), 2);
    EXPECT_TRUE(eventually([&] { return icons_showing(colours_a.small).empty(); })) << "a dead icon stays";
    EXPECT_EQ(tray_window(), nullptr) << "the hidden window goes with the thread";
    EXPECT_EQ(log.err(), "");
}

TEST(WindowsTray, MenuCommandsRunTheirItemsOnTheTrayThreadAndClicksDoNothing) {
    CaptureLog log;
    struct Case {
        std::vector<std::string> items;
    };
    const Case cases[] = {{{"打開視窗", "重新啟動排程", "退出"}}, {{"打開視窗", "重新啟動排程", "退出", "打開除錯視窗"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items.size());
        IconRun run(colours_a, c.items);
        ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
        ASSERT_TRUE(eventually([&] { return icons_showing(colours_a.small).size() == 1; }));
        HWND icon = icons_showing(colours_a.small).at(0);
        // Plain clicks, single and double: nothing runs, no menu opens. The menu a right-click opens
        // after them tells they have all arrived (wine's notification area passes them on in order).
        click(icon, false);
        click(icon, false, true);
        click(icon, true);
        HWND menu = nullptr;
        ASSERT_TRUE(eventually([&] { return (menu = open_menu()) != nullptr; }));
        ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        ASSERT_TRUE(eventually([&] { return open_menu() == nullptr; }));
        EXPECT_TRUE(run.record.seen().empty());
        // Ids that name no item, and notifications of controls, run nothing either.
        HWND window = tray_window();
        for (WPARAM id : {WPARAM{0}, WPARAM{c.items.size() + 1}, WPARAM{0xffff}, MAKEWPARAM(1, 1)})
            ::SendMessageW(window, WM_COMMAND, id, 0);
        ::SendMessageW(window, WM_COMMAND, 1, reinterpret_cast<LPARAM>(window));
        // The items by their ids, bottom to top.
        for (size_t id = c.items.size(); id >= 1; --id) ::SendMessageW(window, WM_COMMAND, id, 0);
        std::vector<std::string> expected(c.items.rbegin(), c.items.rend());
        ASSERT_TRUE(eventually([&] { return run.record.seen().size() >= expected.size(); }));
        EXPECT_EQ(run.record.seen(), expected);
        EXPECT_EQ(open_menu(), nullptr);
        DWORD tray_thread = run.thread_id();
        EXPECT_NE(tray_thread, ::GetCurrentThreadId());
        std::lock_guard lock(run.record.mutex);
        for (DWORD id : run.record.threads) EXPECT_EQ(id, tray_thread);
    }
    EXPECT_EQ(log.err(), "");
}

TEST(WindowsTray, TheContextMenuShowsTheItemsInOrderAndRunsThePickedOne) {
    const std::vector<std::string> items = {"打開視窗", "重新啟動排程", "退出", "打開除錯視窗"};
    CaptureLog log;
    IconRun run(colours_a, items);
    ASSERT_TRUE(eventually([&] { return icons_showing(colours_a.small).size() == 1; }));
    HWND icon = icons_showing(colours_a.small).at(0);
    for (size_t pick = 0; pick < items.size(); ++pick) {
        SCOPED_TRACE(items[pick]);
        click(icon, true);
        HWND menu = nullptr;
        ASSERT_TRUE(eventually([&] { return (menu = open_menu()) != nullptr; }));
        EXPECT_EQ(labels_of(menu), items);
        EXPECT_EQ(::GetWindowThreadProcessId(menu, nullptr), run.thread_id());
        // Down to the item, and Enter, as the user picks it with the keyboard.
        for (size_t i = 0; i <= pick; ++i) ::PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 0);
        ::PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 0);
        ASSERT_TRUE(eventually([&] { return run.record.seen().size() == pick + 1; }));
        EXPECT_EQ(run.record.seen().back(), items[pick]);
        ASSERT_TRUE(eventually([&] { return open_menu() == nullptr; }));
    }
    // A menu closed without a pick runs nothing.
    click(icon, true);
    HWND menu = nullptr;
    ASSERT_TRUE(eventually([&] { return (menu = open_menu()) != nullptr; }));
    ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    ASSERT_TRUE(eventually([&] { return open_menu() == nullptr; }));
    EXPECT_TRUE(run.stop());
    EXPECT_EQ(run.record.seen(), items);
    std::lock_guard lock(run.record.mutex);
    for (DWORD id : run.record.threads) EXPECT_NE(id, ::GetCurrentThreadId());
    EXPECT_EQ(log.err(), "");
}

TEST(WindowsTray, AFailingItemIsReportedAndTheMenuGoesOn) {
    CaptureLog log;
    platform::TrayIcon icon;
    icon.name = icon.title = "Vellumry工具";
    icon.pixmaps = coloured_pixmaps(colours_a);
    std::atomic<int> shows{0};
    icon.menu = {{"打開視窗", [&] { ++shows; }}, {"重新啟動排程", [] { throw std::runtime_error("scheduler broke"); }}};
    IconRun run(icon);
    ASSERT_TRUE(eventually([&] { return tray_window() != nullptr && run.record.shown.load(); }));
    ::SendMessageW(tray_window(), WM_COMMAND, 2, 0);
    ::SendMessageW(tray_window(), WM_COMMAND, 1, 0);
    EXPECT_EQ(shows.load(), 1);
    EXPECT_TRUE(run.stop());
    EXPECT_EQ(log.err(), "[err]系統匣選單項目 重新啟動排程 失敗: scheduler broke\n");
}

TEST(WindowsTray, AStopClosesAnOpenMenu) {
    CaptureLog log;
    IconRun run(colours_a);
    ASSERT_TRUE(eventually([&] { return icons_showing(colours_a.small).size() == 1; }));
    click(icons_showing(colours_a.small).at(0), true);
    HWND menu = nullptr;
    ASSERT_TRUE(eventually([&] { return (menu = open_menu()) != nullptr; }));
    // The stop comes while the menu's own loop runs on the tray thread.
    bool stopped = run.stop();
    EXPECT_TRUE(stopped);
    if (!stopped) ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0); // lets the thread end, so the test does
    EXPECT_FALSE(::IsWindow(menu) && ::IsWindowVisible(menu));
    EXPECT_TRUE(run.record.seen().empty());
    EXPECT_TRUE(eventually([&] { return icons_showing(colours_a.small).empty(); }));
    EXPECT_EQ(log.err(), "");
}

// Explorer restarted: the new taskbar has none of the old icons, and says so to every top-level window.
TEST(WindowsTray, ATaskbarThatStartsGetsTheIconOnce) {
    CaptureLog log;
    CallRecorder recorder;
    Hooks hooks(recorder.hooks());
    IconRun run(colours_a);
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    ASSERT_TRUE(eventually([&] { return icons_showing(colours_a.small).size() == 1; }));
    HWND window = tray_window();
    ASSERT_NE(window, nullptr);
    // The old taskbar goes with the icon; a new one starts, then says so twice (as Explorer's restart
    // and a second shell's start may).
    NOTIFYICONDATAW gone{};
    gone.cbSize = sizeof gone;
    gone.hWnd = window;
    gone.uID = platform::windows::tray_icon_id;
    ASSERT_TRUE(::Shell_NotifyIconW(NIM_DELETE, &gone));
    ASSERT_TRUE(eventually([&] { return icons_showing(colours_a.small).empty(); }));
    size_t before = recorder.calls().size();
    taskbar_starts();
    ASSERT_TRUE(eventually([&] { return pixels_of_the_icon_showing(colours_a.small) == small_colour_pixels; }));
    taskbar_starts();
    ASSERT_TRUE(eventually([&] { return recorder.calls().size() >= before + 5; }));
    EXPECT_EQ(icons_showing(colours_a.small).size(), 1u);
    // Each start offers the icon: the first adds it, the second finds it there.
    std::vector<std::pair<DWORD, BOOL>> after = recorder.outline();
    after.erase(after.begin(), after.begin() + static_cast<long>(before));
    const std::vector<std::pair<DWORD, BOOL>> expected = {
        {NIM_ADD, TRUE}, {NIM_SETVERSION, TRUE}, {NIM_ADD, FALSE}, {NIM_MODIFY, TRUE}, {NIM_SETVERSION, TRUE}};
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(run.record.shown.load());
    EXPECT_EQ(run.record.shown_changes.load(), 1) << "the icon counted as shown throughout";
    EXPECT_TRUE(run.stop());
    EXPECT_TRUE(eventually([&] { return icons_showing(colours_a.small).empty(); }));
    EXPECT_EQ(log.err(), "");
}

// Explorer busy: the add is taken but the call reports a failure, and the change that follows too.
TEST(WindowsTray, AnIconTheTaskbarTookLateCountsAsShown) {
    CaptureLog log;
    std::atomic<int> modifies{0};
    FakeTaskbar busy([&](DWORD nim) {
        if (nim == NIM_ADD) return FakeTaskbar::Answer::forward_but_refuse;
        if (nim == NIM_MODIFY && modifies++ == 0) return FakeTaskbar::Answer::refuse;
        return FakeTaskbar::Answer::forward;
    });
    ASSERT_NE(busy.window(), nullptr);
    Hooks hooks({{}, std::chrono::milliseconds(300)});
    IconRun run(colours_a);
    // The taskbar shows it; the program was told otherwise and warns.
    ASSERT_TRUE(eventually([&] { return pixels_of_the_icon_showing(colours_a.small) == small_colour_pixels; }));
    ASSERT_TRUE(eventually([&] { return count_warnings(log.err()) == 1; })) << log.err();
    // The next offer finds it there: from then on it counts as shown.
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    EXPECT_EQ(run.record.shown_changes.load(), 1);
    EXPECT_EQ(icons_showing(colours_a.small).size(), 1u);
    const std::vector<DWORD> expected = {NIM_ADD, NIM_MODIFY, NIM_ADD, NIM_MODIFY, NIM_SETVERSION};
    EXPECT_EQ(busy.calls(), expected);
    EXPECT_TRUE(run.stop());
    EXPECT_TRUE(eventually([&] { return icons_showing(colours_a.small).empty(); })) << "a dead icon stays";
    EXPECT_EQ(count_warnings(log.err()), 1u) << log.err();
    EXPECT_EQ(lines_of(log.err()).size(), 1u) << log.err();
}

// No taskbar takes icons yet (a start from the Run key before Explorer's), then one starts and says so.
TEST(WindowsTray, ARefusedIconWarnsOnceAndComesWithTheTaskbar) {
    CaptureLog log;
    auto refusing = std::make_unique<FakeTaskbar>([](DWORD) { return FakeTaskbar::Answer::refuse; });
    ASSERT_NE(refusing->window(), nullptr);
    // No offer again within the test: only the new taskbar's word brings the icon.
    Hooks hooks({{}, std::chrono::hours(1)});
    IconRun run(colours_a);
    ASSERT_TRUE(eventually([&] { return count_warnings(log.err()) == 1; })) << log.err();
    EXPECT_EQ(lines_of(log.err()).at(0), "[warn]系統匣圖示未能顯示，桌面出現通知區域時再顯示: 通知區域沒有接受圖示");
    EXPECT_EQ(refusing->calls(), (std::vector<DWORD>{NIM_ADD, NIM_MODIFY}));
    EXPECT_FALSE(run.record.shown.load());
    EXPECT_EQ(run.record.shown_changes.load(), 0);
    EXPECT_TRUE(icons_showing(colours_a.small).empty());
    refusing.reset();
    taskbar_starts();
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    ASSERT_TRUE(eventually([&] { return pixels_of_the_icon_showing(colours_a.small) == small_colour_pixels; }));
    EXPECT_EQ(run.record.shown_changes.load(), 1);
    EXPECT_TRUE(run.stop());
    EXPECT_TRUE(eventually([&] { return icons_showing(colours_a.small).empty(); }));
    EXPECT_EQ(lines_of(log.err()).size(), 1u) << log.err();
}

// A taskbar that refuses for a while: the icon is offered again and again, with one warning for all.
TEST(WindowsTray, ARefusedIconIsOfferedAgainUntilItIsTaken) {
    CaptureLog log;
    std::atomic<int> refusals{0};
    FakeTaskbar reluctant([&](DWORD) {
        return refusals++ < 8 ? FakeTaskbar::Answer::refuse : FakeTaskbar::Answer::forward;
    });
    ASSERT_NE(reluctant.window(), nullptr);
    Hooks hooks({{}, std::chrono::milliseconds(100)});
    IconRun run(colours_a);
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    ASSERT_TRUE(eventually([&] { return pixels_of_the_icon_showing(colours_a.small) == small_colour_pixels; }));
    // Four offers refused (an add, then a change of one the taskbar might hold), the fifth taken.
    std::vector<DWORD> expected;
    for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {NIM_ADD, NIM_MODIFY});
    expected.insert(expected.end(), {NIM_ADD, NIM_SETVERSION});
    EXPECT_EQ(reluctant.calls(), expected);
    EXPECT_EQ(run.record.shown_changes.load(), 1);
    EXPECT_TRUE(run.stop());
    EXPECT_TRUE(eventually([&] { return icons_showing(colours_a.small).empty(); }));
    EXPECT_EQ(count_warnings(log.err()), 1u) << log.err();
    EXPECT_EQ(lines_of(log.err()).size(), 1u) << log.err();
}

TEST(WindowsTray, TheIconIsOfferedWithItsPictureItsEventsAndItsTip) {
    struct Case {
        std::string title;
        std::wstring tip;
    };
    const std::string long_ascii(126, 'v');
    const Case cases[] = {
        {"Vellumry工具", L"Vellumry工具"},
        // 127 characters are kept; a character that takes a pair of surrogates is not cut in two.
        {std::string(200, 'x'), std::wstring(127, L'x')},
        {long_ascii + "工具", to_wide(long_ascii + "工")},
        {long_ascii + "\xF0\x9F\x98\x80", to_wide(long_ascii)},
    };
    const IconBits expected_picture = [] {
        HICON icon = platform::windows::make_icon(square(16, colours_a.small, 2));
        IconBits bits = bits_of(icon);
        ::DestroyIcon(icon);
        return bits;
    }();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.substr(0, 20));
        CaptureLog log;
        CallRecorder recorder;
        Hooks hooks(recorder.hooks());
        IconRun run(colours_a, {"打開視窗"}, c.title);
        ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
        HWND window = tray_window();
        DWORD tray_thread = run.thread_id();
        const bool hidden = !::IsWindowVisible(window);
        EXPECT_TRUE(run.stop());
        std::vector<Call> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 3u);
        const DWORD order[] = {NIM_ADD, NIM_SETVERSION, NIM_DELETE};
        for (size_t i = 0; i < calls.size(); ++i) {
            const Call& call = calls[i];
            EXPECT_EQ(call.message, order[i]);
            EXPECT_TRUE(call.result);
            EXPECT_EQ(call.window, window);
            EXPECT_EQ(call.id, platform::windows::tray_icon_id);
        }
        // The window that gets the icon's messages: hidden, the tray thread's.
        EXPECT_TRUE(hidden);
        EXPECT_NE(tray_thread, 0u);
        EXPECT_NE(tray_thread, ::GetCurrentThreadId());
        const Call& add = calls[0];
        EXPECT_EQ(add.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP));
        EXPECT_EQ(add.callback_message, platform::windows::tray_callback_message);
        EXPECT_EQ(add.tip, c.tip);
        EXPECT_EQ(add.picture.width, 16);
        EXPECT_EQ(add.picture.colour, expected_picture.colour);
        EXPECT_EQ(add.picture.mask, expected_picture.mask);
        EXPECT_EQ(calls[1].version, static_cast<UINT>(NOTIFYICON_VERSION_4));
        EXPECT_EQ(log.err(), "");
        EXPECT_EQ(log.out(), "");
    }
}

TEST(WindowsTray, TheWindowIsATopLevelToolWindowThatNeverShows) {
    IconRun run(colours_a);
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    HWND window = tray_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(::GetAncestor(window, GA_PARENT), ::GetDesktopWindow());
    EXPECT_EQ(::GetWindow(window, GW_OWNER), nullptr);
    EXPECT_FALSE(::IsWindowVisible(window));
    EXPECT_NE(::GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
    wchar_t title[64] = {};
    ::GetWindowTextW(window, title, 64);
    EXPECT_EQ(std::wstring(title), L"Vellumry工具");
    EXPECT_TRUE(run.stop());
}

// ---- the program's own icon ----

// The tray thread's body as the program runs it: its close handler first, then the program's icon
// with its menu, each item by its id.
TEST(WindowsTrayMain, TheProgramsIconServesItsMenu) {
    struct Case {
        bool with_debug_item;
        std::vector<std::string> labels, actions;
    };
    const Case cases[] = {
        {false, {"打開視窗", "重新啟動排程", "退出"}, {"show_window", "reset_schedule_thread", "quit_vellumry"}},
        {true,
         {"打開視窗", "重新啟動排程", "退出", "打開除錯視窗"},
         {"show_window", "reset_schedule_thread", "quit_vellumry", "open_debug_window"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.with_debug_item);
        CaptureLog log;
        Record record;
        background::TraySetup setup;
        setup.install_close_handler = [&] { record.add("close handler"); };
        setup.actions.show_window = [&] { record.add("show_window"); };
        setup.actions.reset_schedule_thread = [&] { record.add("reset_schedule_thread"); };
        setup.actions.quit_vellumry = [&] { record.add("quit_vellumry"); };
        if (c.with_debug_item) setup.actions.open_debug_window = [&] { record.add("open_debug_window"); };
        setup.icon_path = std::string(VELLUMRY_SOURCE_DIR) + "/assets/vellumry.ico";
        setup.shown = [&](bool shown) { record.shown = shown; };
        const std::vector<HWND> before = wine_icons();
        core::OwnedThread thread([setup](std::stop_token stop) { background::tray_main(setup, stop); });
        ASSERT_TRUE(eventually([&] { return record.shown.load(); }));
        HWND window = tray_window();
        ASSERT_NE(window, nullptr);
        // The program's picture shows in wine's notification area: the icon that came is drawn, not
        // left in the area's background.
        HWND icon = nullptr;
        ASSERT_TRUE(eventually([&] {
            for (HWND i : wine_icons())
                if (std::find(before.begin(), before.end(), i) == before.end()) icon = i;
            return icon != nullptr;
        }));
        EXPECT_TRUE(eventually([&] {
            Shot s = shot(tray_in_view());
            RECT area = area_of(icon);
            const std::uint32_t background = s.pixels.at(0);
            size_t all = static_cast<size_t>(area.right - area.left) * static_cast<size_t>(area.bottom - area.top);
            return all - s.count(background, area) > 100;
        }));
        // The labels as the menu shows them.
        click(icon, true);
        HWND menu = nullptr;
        ASSERT_TRUE(eventually([&] { return (menu = open_menu()) != nullptr; }));
        EXPECT_EQ(labels_of(menu), c.labels);
        ::PostMessageW(menu, WM_KEYDOWN, VK_ESCAPE, 0);
        ASSERT_TRUE(eventually([&] { return open_menu() == nullptr; }));
        for (size_t id = 1; id <= c.actions.size(); ++id) ::SendMessageW(window, WM_COMMAND, id, 0);
        std::vector<std::string> expected{"close handler"};
        expected.insert(expected.end(), c.actions.begin(), c.actions.end());
        EXPECT_EQ(record.seen(), expected);
        DWORD tray_thread = ::GetWindowThreadProcessId(window, nullptr);
        {
            std::lock_guard lock(record.mutex);
            for (DWORD id : record.threads) EXPECT_EQ(id, tray_thread);
        }
        core::StopList list;
        auto registration = list.add(thread.stop_entry("tray"));
        EXPECT_TRUE(list.stop_all(std::chrono::seconds(20)).empty());
        EXPECT_FALSE(record.shown.load());
        EXPECT_EQ(log.err(), "");
    }
}
