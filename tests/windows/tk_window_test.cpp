// Tk windows of the Windows build and what the desktop makes of them: the dark title bar asked of the
// frame with the caption around Tk's window, and the work area that windows are fitted into.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "platform/title_bar.hpp"
#include "platform/windows/title_bar.hpp"
#include "platform/windows/wide.hpp"
#include "platform/work_area.hpp"
#include "ui/host.hpp"
#include "ui/screen_fit.hpp"

namespace {

using platform::windows::from_wide;
using platform::windows::to_wide;

// The program's Tk host, with Tcl's script library from the folder scripts/windows-deps.sh filled.
std::unique_ptr<ui::Host> start_tk() {
    ::_wputenv_s(L"TCL_LIBRARY", to_wide(VELLUMRY_TCL_LIBRARY).c_str());
    return ui::Host::create();
}

// The window id Tk reports for `path`, as the program reads it.
unsigned long window_id(ui::Host& host, const std::string& path) {
    return std::strtoul(host.str({"winfo", "id", path}).c_str(), nullptr, 0);
}
HWND hwnd(unsigned long id) { return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(id)); }

// Runs the event loop until `path` is mapped; bounded so that a window that never maps fails.
bool map_window(ui::Host& host, const std::string& path) {
    for (int i = 0; i < 1000; ++i) {
        host.update();
        if (host.str({"winfo", "ismapped", path}) == "1") return true;
        ::Sleep(10);
    }
    return false;
}

std::wstring caption_of(HWND window) {
    wchar_t text[256] = {};
    int n = ::GetWindowTextW(window, text, 256);
    return std::wstring(text, n);
}

// Every DwmSetWindowAttribute the program makes while it lives, recorded instead of made.
class RecordedAttributes {
public:
    struct Call {
        HWND window;
        DWORD attribute;
        std::vector<unsigned char> value;
    };
    explicit RecordedAttributes(HRESULT answer = S_OK) {
        platform::windows::replace_window_attribute_call([this, answer](HWND w, DWORD a, const void* v, DWORD size) {
            std::lock_guard lock(mutex_);
            const auto* bytes = static_cast<const unsigned char*>(v);
            calls_.push_back({w, a, std::vector<unsigned char>(bytes, bytes + size)});
            return answer;
        });
    }
    ~RecordedAttributes() { platform::windows::replace_window_attribute_call({}); }
    std::vector<Call> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

private:
    std::mutex mutex_;
    std::vector<Call> calls_;
};

TEST(TkWindow, TheDarkTitleBarIsAskedOfTheCaptionedFrameOnceItIsMapped) {
    auto host = start_tk();
    struct Case {
        std::string path;
        std::wstring title;
    };
    const std::vector<Case> cases = {{".", L"Vellumry工具"}, {".settings", L"設定"}};
    host->call({"wm", "title", ".", from_wide(cases[0].title)});
    host->call({"toplevel", ".settings"});
    host->call({"wm", "title", ".settings", from_wide(cases[1].title)});
    // An owned window, as the program's other windows are: its frame's parent is the main window's frame.
    host->call({"wm", "transient", ".settings", "."});
    RecordedAttributes recorded;

    // Before the first map there is no frame to ask, and nothing is asked.
    for (const Case& c : cases)
        EXPECT_FALSE(platform::set_dark_title_bar(host->native_display(), window_id(*host, c.path))) << c.path;
    EXPECT_TRUE(recorded.take().empty());

    // As the program asks: again at the window's first map, from the binding of its <Map> event.
    std::vector<ui::Binding> at_map;
    std::vector<std::vector<bool>> answers(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string path = cases[i].path;
        at_map.push_back(host->on_event_once(path, "<Map>", [&host, &answers, i, path] {
            answers[i].push_back(platform::set_dark_title_bar(host->native_display(), window_id(*host, path)));
        }));
    }
    for (const Case& c : cases) ASSERT_TRUE(map_window(*host, c.path)) << c.path;
    std::vector<RecordedAttributes::Call> calls = recorded.take();
    ASSERT_EQ(calls.size(), cases.size());
    std::vector<HWND> frames;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        HWND inner = hwnd(window_id(*host, c.path));
        EXPECT_EQ(answers[i], std::vector<bool>{true}) << c.path;
        // The call that was made for this window: the one of the frame Tk's window lies in.
        auto around = [inner](const RecordedAttributes::Call& call) { return ::IsChild(call.window, inner) != FALSE; };
        ASSERT_EQ(std::count_if(calls.begin(), calls.end(), around), 1) << c.path;
        const RecordedAttributes::Call& call = *std::find_if(calls.begin(), calls.end(), around);
        EXPECT_EQ(call.attribute, 20u) << c.path;
        const BOOL dark = TRUE;
        EXPECT_EQ(call.value, std::vector<unsigned char>(reinterpret_cast<const unsigned char*>(&dark),
                                                         reinterpret_cast<const unsigned char*>(&dark) + sizeof dark))
            << c.path;
        // The window the user sees: top-level, shown, with a caption that reads the window's title, and
        // Tk's window inside it.
        HWND frame = call.window;
        EXPECT_EQ(::GetAncestor(frame, GA_ROOT), frame) << c.path;
        EXPECT_TRUE(::IsWindowVisible(frame)) << c.path;
        EXPECT_EQ(static_cast<DWORD>(::GetWindowLongW(frame, GWL_STYLE)) & WS_CAPTION, static_cast<DWORD>(WS_CAPTION))
            << c.path;
        EXPECT_EQ(caption_of(frame), c.title) << c.path;
        EXPECT_TRUE(::IsChild(frame, inner)) << c.path;
        RECT outer{}, drawn{};
        ::GetWindowRect(frame, &outer);
        ::GetWindowRect(inner, &drawn);
        EXPECT_TRUE(drawn.left >= outer.left && drawn.top > outer.top && drawn.right <= outer.right &&
                    drawn.bottom <= outer.bottom)
            << c.path << ": Tk's window lies below the caption";
        frames.push_back(frame);
    }
    // Each window's own frame: the owned window's is not its owner's.
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NE(frames[0], frames[1]);
    EXPECT_EQ(::GetWindow(frames[1], GW_OWNER), frames[0]);
    // Asked again, the same frame is asked again.
    EXPECT_TRUE(platform::set_dark_title_bar(host->native_display(), window_id(*host, ".settings")));
    std::vector<RecordedAttributes::Call> again = recorded.take();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].window, frames[1]);
}

TEST(TkWindow, TheSystemsDesktopWindowManagerIsLoadedFromTheSystemFolder) {
    auto host = start_tk();
    host->call({"wm", "title", ".", "Vellumry工具"});
    ASSERT_TRUE(map_window(*host, "."));
    // Wine's desktop window manager draws nothing but takes the call.
    EXPECT_TRUE(platform::set_dark_title_bar(host->native_display(), window_id(*host, ".")));
    HMODULE dwmapi = ::GetModuleHandleW(L"dwmapi.dll");
    ASSERT_NE(dwmapi, nullptr);
    wchar_t loaded[MAX_PATH + 1] = {}, system[MAX_PATH + 1] = {};
    DWORD n = ::GetModuleFileNameW(dwmapi, loaded, MAX_PATH + 1);
    UINT m = ::GetSystemDirectoryW(system, MAX_PATH + 1);
    EXPECT_EQ(::CompareStringOrdinal(loaded, static_cast<int>(n), (std::wstring(system, m) + L"\\dwmapi.dll").c_str(), -1,
                                     TRUE),
              CSTR_EQUAL)
        << from_wide(loaded);
}

TEST(TkWindow, ARefusedDarkTitleBarRaisesTheSystemsReason) {
    auto host = start_tk();
    host->call({"toplevel", ".about"});
    host->call({"wm", "title", ".about", "關於"});
    ASSERT_TRUE(map_window(*host, ".about"));
    const unsigned long id = window_id(*host, ".about");
    struct Case {
        HRESULT refusal;
        const char* code;
    };
    const std::vector<Case> cases = {
        {E_ACCESSDENIED, "(0x80070005)"},
        {E_INVALIDARG, "(0x80070057)"},
        {static_cast<HRESULT>(0x80263001), "(0x80263001)"}, // composition is off: a code the system may not describe
    };
    for (const Case& c : cases) {
        RecordedAttributes refusing(c.refusal);
        try {
            platform::set_dark_title_bar(host->native_display(), id);
            ADD_FAILURE() << c.code << " was taken for success";
        } catch (const core::Error& e) {
            const std::string text = e.what();
            EXPECT_EQ(text.rfind("DwmSetWindowAttribute: ", 0), 0u) << text;
            EXPECT_EQ(text.substr(text.size() - std::string(c.code).size()), c.code) << text;
            // The system's own words for the code, when it has any.
            wchar_t* words = nullptr;
            DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                           FORMAT_MESSAGE_IGNORE_INSERTS,
                                       nullptr, static_cast<DWORD>(c.refusal), 0, reinterpret_cast<wchar_t*>(&words), 0,
                                       nullptr);
            std::string reason = from_wide(std::wstring(words ? words : L"", n));
            if (words) ::LocalFree(words);
            while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' || reason.back() == ' '))
                reason.pop_back();
            EXPECT_NE(text.find(reason), std::string::npos) << text;
        }
        EXPECT_EQ(refusing.take().size(), 1u) << c.code;
    }
    // A window that is gone is a failure too, and nothing is asked of any other window.
    RecordedAttributes recorded;
    host->call({"destroy", ".about"});
    host->update();
    EXPECT_THROW(platform::set_dark_title_bar(host->native_display(), id), core::Error);
    EXPECT_THROW(platform::set_dark_title_bar(host->native_display(), 0), core::Error);
    EXPECT_TRUE(recorded.take().empty());
}

// ---- the work area ----

// The work area as this process knows it, restored at the end of the test. Under wine the area set here
// stays in this process; on Windows it is the desktop's.
class KeptWorkArea {
public:
    KeptWorkArea() { ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &kept_, 0); }
    ~KeptWorkArea() { ::SystemParametersInfoW(SPI_SETWORKAREA, 0, &kept_, 0); }
    const RECT& kept() const { return kept_; }

private:
    RECT kept_{};
};

std::string text_of(const platform::ScreenArea& a) {
    return std::to_string(a.x) + "," + std::to_string(a.y) + " " + std::to_string(a.width) + "x" + std::to_string(a.height);
}

// The frame the user sees around top-level window `path`: the root ancestor of Tk's window, where it
// lies on the screen.
platform::ScreenArea frame_of(ui::Host& host, const std::string& path) {
    HWND frame = ::GetAncestor(hwnd(window_id(host, path)), GA_ROOT);
    RECT r{};
    ::GetWindowRect(frame, &r);
    return {static_cast<int>(r.left), static_cast<int>(r.top), static_cast<int>(r.right - r.left),
            static_cast<int>(r.bottom - r.top)};
}

TEST(WorkArea, IsTheScreenLessWhatTheDesktopKeepsAtItsEdges) {
    auto host = start_tk();
    KeptWorkArea kept;
    const int screen_w = ::GetSystemMetrics(SM_CXSCREEN), screen_h = ::GetSystemMetrics(SM_CYSCREEN);
    // Tk's screen is the system's.
    EXPECT_EQ(host->str({"winfo", "screenwidth", "."}), std::to_string(screen_w));
    EXPECT_EQ(host->str({"winfo", "screenheight", "."}), std::to_string(screen_h));

    // As the desktop is now: the primary monitor's work area, which wine on a bare X server gives the
    // whole screen.
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(::GetMonitorInfoW(::MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &monitor));
    std::optional<platform::ScreenArea> now = platform::announced_work_area(host->native_display());
    ASSERT_TRUE(now);
    const RECT& w = monitor.rcWork;
    EXPECT_EQ(text_of(*now), text_of({static_cast<int>(w.left), static_cast<int>(w.top),
                                      static_cast<int>(w.right - w.left), static_cast<int>(w.bottom - w.top)}));

    // What a taskbar or another bar keeps at an edge of the screen is not the work area's; windows are
    // fitted into what is left.
    struct Case {
        const char* edges;
        RECT area;
    };
    const std::vector<Case> cases = {
        {"a taskbar at the bottom", {0, 0, screen_w, screen_h - 40}},
        {"a taskbar at the top", {0, 30, screen_w, screen_h}},
        {"a bar at the left and a taskbar at the bottom", {60, 0, screen_w, screen_h - 40}},
        {"bars at the right and the bottom", {0, 0, screen_w - 50, screen_h - 48}},
    };
    host->call({"toplevel", ".big"});
    host->call({"frame", ".big.content", "-width", 100, "-height", 100});
    host->call({"pack", ".big.content"});
    for (const Case& c : cases) {
        RECT set = c.area;
        ASSERT_TRUE(::SystemParametersInfoW(SPI_SETWORKAREA, 0, &set, 0)) << c.edges;
        const platform::ScreenArea expected{static_cast<int>(c.area.left), static_cast<int>(c.area.top),
                                            static_cast<int>(c.area.right - c.area.left),
                                            static_cast<int>(c.area.bottom - c.area.top)};
        std::optional<platform::ScreenArea> announced = platform::announced_work_area(host->native_display());
        ASSERT_TRUE(announced) << c.edges;
        EXPECT_EQ(text_of(*announced), text_of(expected)) << c.edges;
        EXPECT_EQ(text_of(ui::work_area(*host)), text_of(expected)) << c.edges;
        // A window that asks for more than the screen gets the work area: its frame takes all of it,
        // Tk's window what the caption and borders leave.
        ui::fit_toplevel(*host, ".big", screen_w + 300, screen_h + 300);
        host->call({"update", "idletasks"});
        EXPECT_EQ(text_of(frame_of(*host, ".big")), text_of(expected)) << c.edges;
        const platform::FrameExtents e = ui::frame_extents(*host, ".big");
        std::string geometry = host->str({"wm", "geometry", ".big"});
        EXPECT_EQ(geometry.substr(0, geometry.find('+')), std::to_string(expected.width - e.left - e.right) + "x" +
                                                               std::to_string(expected.height - e.top - e.bottom))
            << c.edges;
    }
}

TEST(WorkArea, EveryWindowsFrameLiesInsideItWhereverTheBarsAre) {
    KeptWorkArea kept;
    const int screen_w = ::GetSystemMetrics(SM_CXSCREEN), screen_h = ::GetSystemMetrics(SM_CYSCREEN);
    struct Case {
        const char* edges;
        RECT area;
    };
    const std::vector<Case> cases = {
        {"a taskbar at the bottom", {0, 0, screen_w, screen_h - 40}},
        {"a taskbar at the top", {0, 30, screen_w, screen_h}},
        {"a bar at the left and a taskbar at the bottom", {60, 0, screen_w, screen_h - 40}},
    };
    // The windows as the program builds them: each made, its content laid out, then fitted. `placed` is
    // where the frame was put before (else where the system puts it); `stays` says it is still there.
    struct Built {
        std::string path;
        int width, height; // the size asked of the fitting
        const char* placed;
        bool stays;
    };
    const std::vector<Built> windows = {
        {".", 1280, 800, "", false},             // the main window, at its first size
        {".search", 1180, 800, "", false},       // a large window owned by the main window
        {".big", screen_w + 300, screen_h + 300, "", false}, // asks for more than the screen
        {".about", 480, 320, "+200+300", true},  // put where it fits: it stays there
        {".corner", 480, 320, "+1400+900", false}, // put where it reaches past the edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edges);
        RECT set = c.area;
        ASSERT_TRUE(::SystemParametersInfoW(SPI_SETWORKAREA, 0, &set, 0));
        const platform::ScreenArea area{static_cast<int>(c.area.left), static_cast<int>(c.area.top),
                                        static_cast<int>(c.area.right - c.area.left),
                                        static_cast<int>(c.area.bottom - c.area.top)};
        auto host = start_tk();
        // The main window's first size, before it is shown: what the work area has room for, frame included.
        platform::ScreenArea room = ui::room_for(*host, ".");
        host->call({"wm", "geometry", ".",
                    std::to_string(std::min(room.width, 1280)) + "x" + std::to_string(std::min(room.height, 800))});
        for (const Built& w : windows) {
            SCOPED_TRACE(w.path);
            if (w.path != ".") {
                host->call({"toplevel", w.path});
                if (w.path == ".search") host->call({"wm", "transient", w.path, "."});
            }
            host->call({"frame", w.path + (w.path == "." ? "" : ".") + "content", "-width", 300, "-height", 200});
            host->call({"pack", w.path + (w.path == "." ? "" : ".") + "content"});
            if (*w.placed) host->call({"wm", "geometry", w.path, w.placed});
            ui::fit_toplevel(*host, w.path, w.width, w.height);
            host->update();
            ASSERT_TRUE(map_window(*host, w.path));
            const platform::ScreenArea frame = frame_of(*host, w.path);
            EXPECT_TRUE(frame.x >= area.x && frame.y >= area.y && frame.x + frame.width <= area.x + area.width &&
                        frame.y + frame.height <= area.y + area.height)
                << "frame " << text_of(frame) << ", work area " << text_of(area);
            // The frame measured is the one with the caption, around Tk's window.
            RECT drawn{};
            ::GetWindowRect(hwnd(window_id(*host, w.path)), &drawn);
            EXPECT_GT(drawn.top, frame.y);
            if (w.stays) {
                EXPECT_EQ(text_of({frame.x, frame.y, 0, 0}), text_of({200, 300, 0, 0}));
            }
            // The minimum size leaves room for the frame too.
            auto minimum = host->call({"wm", "minsize", w.path}).elements();
            const platform::FrameExtents e = ui::frame_extents(*host, w.path);
            EXPECT_LE(std::stoi(minimum[0].str()) + e.left + e.right, area.width);
            EXPECT_LE(std::stoi(minimum[1].str()) + e.top + e.bottom, area.height);
        }
    }
}

TEST(WorkArea, TheFrameAWindowWillHaveIsKnownBeforeItIsShown) {
    auto host = start_tk();
    for (const std::string path : {".", ".settings"}) {
        SCOPED_TRACE(path);
        if (path != ".") host->call({"toplevel", path});
        const platform::FrameExtents before = ui::frame_extents(*host, path);
        EXPECT_EQ(host->str({"winfo", "ismapped", path}), "0");
        ASSERT_TRUE(map_window(*host, path));
        // The frame the system made: its rectangle around Tk's window.
        const platform::ScreenArea frame = frame_of(*host, path);
        RECT drawn{};
        ::GetWindowRect(hwnd(window_id(*host, path)), &drawn);
        const std::string measured = std::to_string(drawn.left - frame.x) + "," + std::to_string(drawn.top - frame.y) +
                                     "," + std::to_string(frame.x + frame.width - drawn.right) + "," +
                                     std::to_string(frame.y + frame.height - drawn.bottom);
        auto text = [](const platform::FrameExtents& e) {
            return std::to_string(e.left) + "," + std::to_string(e.top) + "," + std::to_string(e.right) + "," +
                   std::to_string(e.bottom);
        };
        EXPECT_EQ(text(ui::frame_extents(*host, path)), measured);
        EXPECT_EQ(text(before), measured);
        EXPECT_GT(drawn.top - frame.y, drawn.left - frame.x) << "a caption above Tk's window";
    }
}

} // namespace
