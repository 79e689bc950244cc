// Start-up time: from spawning a program to the first map of its main window, for vellumry
// --no-background in a temporary program folder against a bare wish script that maps an empty
// 1280x800 window, both on the same X display (the DISPLAY of the run).
//
// With --wine, the Windows build under wine (the WINEPREFIX of the run): vellumry.exe --no-background
// in the folder the zip unpacked to, against wish86s.exe of the same Tcl/Tk build mapping the same empty
// window, in the same prefix. Wine shows each window of a program as an X window: the main window is
// the first window at least 1000x600 that is mapped (wish's console and wine's own windows are smaller).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The class of a window or of its first child that has one (Tk puts it on its wrapper's child).
std::string window_class(Display* dpy, Window w) {
    XClassHint hint{};
    if (XGetClassHint(dpy, w, &hint)) {
        std::string c = hint.res_class ? hint.res_class : "";
        XFree(hint.res_name);
        XFree(hint.res_class);
        return c;
    }
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    std::string found;
    if (XQueryTree(dpy, w, &root, &parent, &children, &n)) {
        for (unsigned i = 0; i < n && found.empty(); ++i) found = window_class(dpy, children[i]);
        if (children) XFree(children);
    }
    return found;
}

// Whether the window is at least 1000x600 (the main windows both programs map are 1280x800, or what
// the screen has room for).
bool large(Display* dpy, Window w) {
    XWindowAttributes a{};
    return XGetWindowAttributes(dpy, w, &a) && a.width >= 1000 && a.height >= 600;
}

// Milliseconds from spawning argv to the map of a top-level window of class `cls` (empty: any; "*large":
// any large one); the program is killed afterwards, `linger_ms` after the map (time for a first
// start to finish what the next starts find made). `cpu_ms`, when given, gets the processor time the
// program used until it was killed (user and system; less moved by other work on the machine than the
// wall-clock time, though it counts the few moments between the map and the kill).
double time_to_map(Display* dpy, const std::vector<std::string>& argv, const std::string& cls,
                   const std::string& cwd, int linger_ms = 0, double* cpu_ms = nullptr) {
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    XSync(dpy, True);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    auto start = Clock::now();
    if (posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) return -1;
    posix_spawn_file_actions_destroy(&fa);
    double ms = -1;
    auto deadline = start + std::chrono::seconds(20);
    while (Clock::now() < deadline) {
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == MapNotify && (cls.empty() || (cls == "*large" ? large(dpy, ev.xmap.window)
                                                                       : window_class(dpy, ev.xmap.window) == cls))) {
                ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                break;
            }
        }
        if (ms >= 0) break;
        usleep(200);
    }
    if (ms >= 0 && linger_ms > 0) usleep(static_cast<useconds_t>(linger_ms) * 1000);
    kill(pid, SIGKILL);
    struct rusage usage {};
    wait4(pid, nullptr, 0, &usage);
    if (cpu_ms)
        *cpu_ms = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
                  (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return ms;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// vellumry.exe in `folder` against `wish` (wish86s.exe), through wine64, alternating.
int run_wine(Display* dpy, const fs::path& folder, const fs::path& wish, int runs) {
    const std::string wine = "/usr/lib/wine/wine64";
    if (!std::getenv("WINEPREFIX")) {
        std::fprintf(stderr, "startup_bench --wine needs WINEPREFIX\n");
        return 2;
    }
    fs::path dir = fs::temp_directory_path() / ("vellumry-startup-wine-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "bare.tcl") << "wm geometry . 1280x800\n";
    std::vector<std::string> ours_argv = {wine, (folder / "vellumry.exe").string(), "--no-background"};
    std::vector<std::string> wish_argv = {wine, wish.string(), "bare.tcl"};
    // Once each beforehand: the program's first start in the folder, and wine's first loads of both.
    double first = time_to_map(dpy, ours_argv, "*large", folder.string(), 3000);
    double first_wish = time_to_map(dpy, wish_argv, "*large", dir.string());
    if (first < 0 || first_wish < 0) {
        std::fprintf(stderr, "no large window was mapped (vellumry %.1f ms, wish %.1f ms)\n", first, first_wish);
        fs::remove_all(dir);
        return 1;
    }
    std::vector<double> ours, bare;
    for (int i = 0; i < runs; ++i) {
        ours.push_back(time_to_map(dpy, ours_argv, "*large", folder.string()));
        bare.push_back(time_to_map(dpy, wish_argv, "*large", dir.string()));
    }
    double a = median(ours), b = median(bare);
    std::printf("under wine, startup to first map (median of %d): vellumry.exe %.1f ms, bare wish86s.exe %.1f ms, "
                "ratio %.2fx (goal <= 1.5x)\n",
                runs, a, b, a / b);
    fs::remove_all(dir);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--wine") {
        Display* dpy = XOpenDisplay(nullptr);
        if (!dpy) {
            std::fprintf(stderr, "startup_bench needs a display\n");
            return 1;
        }
        int status = run_wine(dpy, argv[2], argv[3], argc > 4 ? std::atoi(argv[4]) : 15);
        XCloseDisplay(dpy);
        return status;
    }
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_bench <vellumry> <assets_info.json> [runs]\n"
                             "       startup_bench --wine <folder of vellumry.exe> <wish86s.exe> [runs]\n");
        return 2;
    }
    int runs = argc > 3 ? std::atoi(argv[3]) : 15;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "startup_bench needs a display\n");
        return 1;
    }
    // A program folder of its own: the executable, its packed assets, unpacked once beforehand, and
    // an empty catalogue, so every timed start does what a usual start does.
    fs::path dir = fs::temp_directory_path() / ("vellumry-startup-" + std::to_string(getpid()));
    fs::create_directories(dir / "build");
    fs::copy_file(argv[1], dir / "vellumry", fs::copy_options::overwrite_existing);
    fs::copy_file(argv[2], dir / "build/assets_info.json", fs::copy_options::overwrite_existing);
    std::string exe = (dir / "vellumry").string();
    // Unpacks the assets and makes config.ini, as a user's first start does.
    time_to_map(dpy, {exe, "--no-background"}, "Vellumry", dir.string(), 1500);
    fs::path script = dir / "bare.tcl";
    std::ofstream(script) << "wm geometry . 1280x800\n";

    std::vector<double> ours, wish, ours_cpu, wish_cpu;
    for (int i = 0; i < runs; ++i) {
        double cpu = 0;
        ours.push_back(time_to_map(dpy, {exe, "--no-background"}, "Vellumry", dir.string(), 0, &cpu));
        ours_cpu.push_back(cpu);
        wish.push_back(time_to_map(dpy, {"/usr/bin/wish", script.string()}, "", dir.string(), 0, &cpu));
        wish_cpu.push_back(cpu);
    }
    double a = median(ours), b = median(wish);
    std::printf("startup to first map (median of %d): vellumry %.1f ms, bare wish %.1f ms, ratio %.2fx (goal <= 1.5x)\n",
                runs, a, b, a / b);
    double ac = median(ours_cpu), bc = median(wish_cpu);
    std::printf("processor time to the kill (median): vellumry %.1f ms, bare wish %.1f ms, ratio %.2fx\n", ac, bc,
                ac / bc);
    fs::remove_all(dir);
    XCloseDisplay(dpy);
    return 0;
}
