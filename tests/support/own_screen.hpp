#pragma once
// Runs a check with the program on a screen of its own, whose desktop keeps a given part for windows
// (the work area), in a process of its own; the check's failures are reported by the test that runs it.
// - On X11: a virtual screen (Xvfb) of the given size, its root window announcing the work area when one
//   is given. Tk keeps its connection to a display until its process ends, and would end that process
//   once the screen is gone: hence the process of its own.
// - On Windows: the screen the tests run on, with the work area set for the process
//   (SystemParametersInfoW(SPI_SETWORKAREA)) and put back before it ends. Without a work area given, the
//   given screen size is the work area: a desktop that keeps nothing at its edges.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include "support/windows_headers.hpp"
#else
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include "support/scoped_env.hpp"
#include "support/x_windows.hpp"
#endif

namespace testing_support {

// A screen set up for a test, in the test's own process: ready, or why not (its servers end with it).
class OwnScreen {
public:
    virtual ~OwnScreen() = default;
    // Empty when the screen is ready; else what is missing.
    virtual std::string unready() const = 0;
};

namespace own_screen_detail {

#ifdef _WIN32
// The work area of the process's desktop, set for the life of the object.
class ScreenSetting : public OwnScreen {
public:
    ScreenSetting(const std::string& screen, const std::vector<long>& work_area) {
        ok_ = SystemParametersInfoW(SPI_GETWORKAREA, 0, &old_, 0) != 0;
        RECT area{};
        if (work_area.size() == 4) {
            area = {work_area[0], work_area[1], work_area[0] + work_area[2], work_area[1] + work_area[3]};
        } else {
            int width = 0, height = 0;
            if (std::sscanf(screen.c_str(), "%dx%d", &width, &height) != 2) ok_ = false;
            area = {0, 0, width, height};
        }
        ok_ = ok_ && SystemParametersInfoW(SPI_SETWORKAREA, 0, &area, 0) != 0;
    }
    ~ScreenSetting() override { SystemParametersInfoW(SPI_SETWORKAREA, 0, &old_, 0); }
    std::string unready() const override { return ok_ ? "" : "no work area of the test's own"; }

private:
    RECT old_{};
    bool ok_ = false;
};

// A copy of standard error that stays with the test's report whatever the program does with descriptor 2.
inline int keep_standard_error() { return ::_dup(2); }
inline void report(int fd, const std::string& line) { ::_write(fd, line.data(), static_cast<unsigned>(line.size())); }
#else
// A virtual screen of the test's own (`screen` as Xvfb takes it), whose desktop announces `work_area`
// when it is set (x, y, width, height), with the program started on it.
class ScreenSetting : public OwnScreen {
public:
    ScreenSetting(const std::string& screen, std::vector<long> work_area) : display_(screen) {
        if (!display_.ok()) return;
        Display* dpy = display_.display();
        if (!work_area.empty())
            XChangeProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_WORKAREA", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<unsigned char*>(work_area.data()),
                            static_cast<int>(work_area.size()));
        XSync(dpy, False);
        env_.emplace("DISPLAY", display_.name());
    }
    std::string unready() const override { return display_.ok() ? "" : "no virtual screen"; }

private:
    PrivateDisplay display_;
    std::optional<ScopedEnv> env_;
};

inline int keep_standard_error() { return ::dup(STDERR_FILENO); }
inline void report(int fd, const std::string& line) {
    if (::write(fd, line.data(), line.size()) < 0) return;
}
#endif

} // namespace own_screen_detail

// Runs `check` in a process of its own with the screen `make` sets up standing around it; the check's
// failures are the test's.
inline void with_own_screen(const std::function<std::unique_ptr<OwnScreen>()>& make,
                            const std::function<void()>& check) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::unique_ptr<OwnScreen> own = make();
            if (std::string why = own->unready(); !why.empty()) {
                std::fputs((why + "\n").c_str(), stderr);
                own.reset(); // the servers it started hold the test's pipe as long as they run
                std::_Exit(2);
            }
            // The checks' results are kept here and written on standard error, which the parent shows
            // (taken before the debug console takes the descriptor over).
            int err = own_screen_detail::keep_standard_error();
            ::testing::TestPartResultArray results;
            bool failed = false;
            {
                ::testing::ScopedFakeTestPartResultReporter keep(
                    ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
                check();
            }
            for (int i = 0; i < results.size(); ++i) {
                const ::testing::TestPartResult& result = results.GetTestPartResult(i);
                if (!result.failed()) continue;
                failed = true;
                own_screen_detail::report(err, std::string(result.file_name() ? result.file_name() : "?") + ":" +
                                                   std::to_string(result.line_number()) + ": " + result.message() +
                                                   "\n");
            }
            own.reset();
            // Nothing of Tk runs after its screen has gone.
            std::_Exit(failed ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// Runs `check` on a screen `screen` ("WIDTHxHEIGHTxDEPTH") whose desktop keeps `work_area` (x, y,
// width, height) for windows, or nothing when it is empty.
inline void on_own_screen(const std::string& screen, const std::vector<long>& work_area,
                          const std::function<void()>& check) {
    with_own_screen(
        [&]() -> std::unique_ptr<OwnScreen> {
            return std::make_unique<own_screen_detail::ScreenSetting>(screen, work_area);
        },
        check);
}

} // namespace testing_support
