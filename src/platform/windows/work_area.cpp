// Windows: the work area of the primary screen is the screen less what the taskbar and the other
// application bars keep at its edges, as the system announces it to every program.
#include <windows.h>

#include "platform/work_area.hpp"

namespace platform {

std::optional<ScreenArea> announced_work_area(void*) {
    RECT area{};
    if (!::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0)) return std::nullopt;
    ScreenArea out{static_cast<int>(area.left), static_cast<int>(area.top), static_cast<int>(area.right - area.left),
                   static_cast<int>(area.bottom - area.top)};
    if (out.width <= 0 || out.height <= 0) return std::nullopt;
    return out;
}

} // namespace platform
