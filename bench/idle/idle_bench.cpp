// Idle cost of the background service: the whole program with its tray icon (on a session bus of
// its own with a fake notification area) and a config.ini of 1,000 schedules, left alone for ten
// minutes, against the same program with --no-background over the same minutes: CPU time per minute
// and resident memory of both (on the display of the run).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "support/program_run.hpp"
#include "support/tray_bus.hpp"

using namespace testing_support;
using Clock = std::chrono::steady_clock;

namespace {

// User + system CPU time of the process (all its threads) in milliseconds.
double cpu_ms(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skip;
    for (int i = 3; i < 14; ++i) fields >> skip;
    long long utime = 0, stime = 0;
    fields >> utime >> stime;
    return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A field of /proc/<pid>/status in kB ("VmRSS", "VmHWM").
long status_kb(pid_t pid, const std::string& field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

int threads_of(pid_t pid) { return static_cast<int>(status_kb(pid, "Threads")); }

std::string config_with_schedules(int schedules) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "Add>{書" + std::to_string(i) + "}~{url=www.example.com/" + std::to_string(i) + "}\n";
    for (int i = 0; i < schedules; ++i) {
        std::string book = "書" + std::to_string(i % 100);
        // Watched all the time and never due during the run: a day of 2099, or weekday 8.
        text += i % 2 ? "AutoOpen>[" + book + "]~[FORMAT-B=2099-01-01 00:00]\n"
                      : "AutoOpen>[" + book + "]~[FORMAT-A=Week:8Hour:" + std::to_string(i % 24) + "Min:0]\n";
    }
    return text;
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::stod(argv[1]) : 10.0;
    const int schedules = argc > 2 ? std::stoi(argv[2]) : 1000;
    PrivateBus bus;
    if (bus.address().empty()) {
        std::fprintf(stderr, "no dbus-daemon\n");
        return 1;
    }
    FakeWatcher watcher(bus.address());
    ProgramInstall with_service, without_service;
    for (const ProgramInstall* install : {&with_service, &without_service})
        write_bytes(*install / "config.ini", config_with_schedules(schedules));
    EnvChanges env{{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    Process background(with_service.exe(), {}, "/", with_service.dir().path(), env);
    Process plain(without_service.exe(), {"--no-background"}, "/", without_service.dir().path(), env);
    auto started = [](const Process& p) { return p.out().find("[CFGParser]") != std::string::npos; };
    if (!eventually([&] { return !watcher.registrations().empty() && started(background) && started(plain); })) {
        std::fprintf(stderr, "the programs did not start:\n%s\n%s\n", background.err().c_str(), plain.err().c_str());
        return 1;
    }
    // Past the start: the first seconds decode pictures and read config.ini.
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const double cpu0_bg = cpu_ms(background.pid()), cpu0_plain = cpu_ms(plain.pid());
    const auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double, std::ratio<60>>(minutes));
    const double elapsed_min = std::chrono::duration<double, std::ratio<60>>(Clock::now() - start).count();
    const double bg_per_min = (cpu_ms(background.pid()) - cpu0_bg) / elapsed_min;
    const double plain_per_min = (cpu_ms(plain.pid()) - cpu0_plain) / elapsed_min;
    const long rss_bg = status_kb(background.pid(), "VmRSS"), rss_plain = status_kb(plain.pid(), "VmRSS");
    const long hwm_bg = status_kb(background.pid(), "VmHWM"), hwm_plain = status_kb(plain.pid(), "VmHWM");

    std::printf("%d schedules, %.2f minutes idle, tray icon registered: %s\n", schedules, elapsed_min,
                watcher.registrations().empty() ? "no" : "yes");
    std::printf("threads:           background %d, --no-background %d\n", threads_of(background.pid()),
                threads_of(plain.pid()));
    std::printf("CPU per minute:    background %8.1f ms (goal <= 60 ms), --no-background %8.1f ms\n", bg_per_min,
                plain_per_min);
    std::printf("RSS:               background %8.1f MB, --no-background %8.1f MB, ratio %.2fx (goal <= 1.5x)\n",
                rss_bg / 1024.0, rss_plain / 1024.0, static_cast<double>(rss_bg) / static_cast<double>(rss_plain));
    std::printf("peak RSS:          background %8.1f MB, --no-background %8.1f MB, ratio %.2fx\n", hwm_bg / 1024.0,
                hwm_plain / 1024.0, static_cast<double>(hwm_bg) / static_cast<double>(hwm_plain));
    return 0;
}
