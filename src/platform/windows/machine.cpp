// The processors and the local time on Windows.
#include <windows.h>

#include <bit>
#include <thread>

#include "platform/platform.hpp"

namespace platform {

unsigned usable_processors() {
    unsigned n = 0;
    // The affinity mask speaks for one processor group; on a machine of several groups a process may
    // run on them all (Windows 11), so count every active processor there.
    DWORD_PTR process = 0, system = 0;
    if (::GetActiveProcessorGroupCount() > 1) {
        n = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    } else if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system)) {
        n = static_cast<unsigned>(std::popcount(static_cast<unsigned long long>(process)));
    }
    if (n == 0) n = std::thread::hardware_concurrency();
    return n == 0 ? 1 : n;
}

std::tm local_time(std::time_t t) {
    std::tm tm{};
    // localtime_s takes its arguments the other way round from localtime_r.
    if (::localtime_s(&tm, &t) != 0) tm = std::tm{};
    return tm;
}

} // namespace platform
