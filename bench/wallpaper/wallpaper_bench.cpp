// The wallpaper redraw: a 3840 x 2160 PNG drawn onto a 1280 x 800 canvas, as the feature canvas does
// at each size change (source kept decoded, Lanczos3 scaling, the photo's pixels replaced, the canvas
// shown again), against Pillow's LANCZOS scaling of the same file to 1280 x 800 RGBA, in the same run.
//
// Then the look changes of the settings on the whole application (3840x2160 wallpaper on the 1280x800
// main window): each colour change and reset from the handler's call to the canvas redrawn after
// `update idletasks`, 200 times at an unchanged size (median and worst; goals: every change within
// 16 ms at the median, no colour change above 33 ms), and a wallpaper change with its decode and first
// scale reported apart.
//
// Needs a display (DISPLAY, e.g. Xvfb) and /usr/bin/python3 with PIL.
// Usage: wallpaper_bench [redraws]   (default 30)
//        wallpaper_bench --look      (the look changes only)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "imaging/source_cache.hpp"
#include "shell/function_manager.hpp"
#include "support/app_run.hpp"
#include "ui/host.hpp"
#include "ui/photo.hpp"
#include "windows/look.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int canvas_w = 1280, canvas_h = 800;
constexpr int cold_runs = 3; // fresh processes for the first redraw of a process, on each side
constexpr int look_runs = 200; // of each look change
const char* const python = "/usr/bin/python3";

double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs a program with an argv array, its standard output going to `out`; ends the bench if it fails.
void run(std::vector<std::string> words, const fs::path& out) {
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        std::exit(1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s %s failed\n", argv[0], words.size() > 1 ? argv[1] : "");
        std::exit(1);
    }
}

void run_peer(const std::vector<std::string>& args, const fs::path& out) {
    std::vector<std::string> words = {python, std::string(VELLUMRY_BENCH_DIR) + "/wallpaper_peer.py"};
    words.insert(words.end(), args.begin(), args.end());
    run(words, out);
}

// "name value" lines; a name met several times keeps every value.
std::map<std::string, std::vector<double>> read_results(const fs::path& file) {
    std::map<std::string, std::vector<double>> results;
    std::ifstream in(file);
    std::string name;
    double value = 0;
    while (in >> name >> value) results[name].push_back(value);
    return results;
}

std::unique_ptr<ui::Host> canvas_window() {
    auto host = ui::Host::create("vellumry_bench");
    host->call({"wm", "geometry", ".", std::to_string(canvas_w) + "x" + std::to_string(canvas_h)});
    host->call({"canvas", ".c", "-width", canvas_w, "-height", canvas_h, "-highlightthickness", 0, "-borderwidth", 0});
    host->call({"pack", ".c", "-fill", "both", "-expand", 1});
    host->update();
    return host;
}

// The bound the canvas keeps its decoded wallpaper within, as the program does: the screen's size.
imaging::PictureSize screen_of(ui::Host& host) {
    return {std::stoi(host.str({"winfo", "screenwidth", "."})), std::stoi(host.str({"winfo", "screenheight", "."}))};
}

// One first redraw: nothing decoded yet; a new photo and canvas item, shown.
double first_redraw(ui::Host& host, const fs::path& wallpaper, std::unique_ptr<ui::Photo>& photo) {
    imaging::SourceCache fresh;
    double start = now_ms();
    imaging::Picture picture = fresh.resized(wallpaper, canvas_w, canvas_h, screen_of(host));
    photo = std::make_unique<ui::Photo>(host, picture);
    host.call({".c", "delete", "all"});
    host.call({".c", "create", "image", 0, 0, "-anchor", "nw", "-image", photo->name()});
    host.update();
    return now_ms() - start;
}

// The child of a cold run: the first redraw of a fresh process (libvips starts, memory is new).
int cold_child(const fs::path& wallpaper) {
    auto host = canvas_window();
    std::unique_ptr<ui::Photo> photo;
    std::printf("vellumry_cold %.3f\n", first_redraw(*host, wallpaper, photo));
    return 0;
}

double worst(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// The look changes of the settings on the whole application, with `wallpaper` on its canvas.
void look_changes(const fs::path& wallpaper, int runs) {
    testing_support::AppRun r;
    testing_support::write_bytes(r.folder / "config.ini", "###Vellumry工具專用設定檔###\r\n");
    core::log::set_sink([](core::log::Stream, std::string_view) {}); // the resets log every deleted line
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        while (h.str({"winfo", "ismapped", "."}) != "1") h.do_one_event(true);
        h.update();
        shell::FunctionManager& fmr = app.fmr();
        windows::Look& look = app.look();
        auto idle = [&] { h.call({"update", "idletasks"}); };

        // A wallpaper change: the decode and the first scale apart, then the whole handler.
        imaging::PictureSize screen{std::stoi(h.str({"winfo", "screenwidth", "."})),
                                    std::stoi(h.str({"winfo", "screenheight", "."}))};
        double start = now_ms();
        imaging::Picture source = imaging::open_picture_within(wallpaper, screen);
        double decode = now_ms() - start;
        start = now_ms();
        imaging::Picture scaled = imaging::resize_picture(source, fmr.width, fmr.height);
        double first_scale = now_ms() - start;
        r.fake.open_files = {wallpaper.string()};
        start = now_ms();
        look.change_wallpaper({});
        idle();
        double change = now_ms() - start;

        // Colour changes and resets at an unchanged size, the wallpaper drawn.
        const char* names[] = {"紅色", "藍色"};
        std::vector<double> bar, background, options, bar_reset, reset, no_wallpaper;
        auto time = [&](std::vector<double>& into, const std::function<void()>& handler) {
            double t = now_ms();
            handler();
            idle();
            into.push_back(now_ms() - t);
            h.update();
        };
        for (int i = 0; i < runs; ++i) {
            time(bar, [&] { look.set_tool_bar_color("", names[i % 2]); });
            time(background, [&] { look.change_wallpaper_color("", names[i % 2]); });
            time(options, [&] { look.change_all_main_options_color("", names[i % 2]); });
            time(bar_reset, [&] { look.reset_tool_bar_color({}); });
        }
        // Each reset finds a line of each of its kinds to delete.
        const std::string reset_lines = "SetBackground>{\"" + wallpaper.string() +
                                        "\"}\r\nSetBackgroundColor>{\"#000000\"}\r\nSetMainOptionsColor>{\"#0000ff\"}";
        for (int i = 0; i < runs; ++i) {
            app.config().write_new_line_to_config(reset_lines);
            app.themes().fmr_wallpaper_path = wallpaper.string();
            fmr.resize_function_manager(true);
            h.update();
            time(reset, [&] { look.reset_wallpaper({}); });
        }
        for (int i = 0; i < runs; ++i) time(no_wallpaper, [&] { look.change_wallpaper_color("", names[i % 2]); });
        // Where the time of a change goes: the line appended (an atomic write, flushed to disk) and the
        // forced redraw, with the wallpaper drawn.
        std::vector<double> append, redraw, deletes, restore;
        app.themes().fmr_wallpaper_path = wallpaper.string();
        fmr.resize_function_manager(true);
        h.update();
        for (int i = 0; i < runs; ++i) {
            time(append, [&] { app.config().write_new_line_to_config("SetToolBarColor>{\"#000000\"}"); });
            time(redraw, [&] { fmr.resize_function_manager(true); });
            app.config().delete_match_line_in_config("SetToolBarColor>");
            app.config().write_new_line_to_config(reset_lines);
            time(deletes, [&] {
                app.config().delete_match_lines_in_config(
                    {"SetBackground>", "SetBackgroundColor>", "SetMainOptionsColor>"});
            });
            app.themes().fmr_wallpaper_path = wallpaper.string();
            fmr.resize_function_manager(true);
            h.update();
            time(restore, [&] { app.restore_fmr_themes(); });
        }

        std::printf("\nlook changes on the whole application: 3840x2160 wallpaper on a %dx%d canvas, %d runs each\n",
                    fmr.width, fmr.height, runs);
        std::printf("  wallpaper change: decode %.1f ms, first scale %.1f ms; the whole handler %.1f ms\n", decode,
                    first_scale, change);
        std::printf("  %-46s %9s %9s\n", "", "median", "worst");
        auto row = [](const char* what, const std::vector<double>& v, const char* goal) {
            std::printf("  %-46s %7.1fms %7.1fms  %s\n", what, median(v), worst(v), goal);
        };
        const char* colour_goal = "goal: median <= 16 ms, worst <= 33 ms";
        row("tool-bar colour", bar, colour_goal);
        row("background colour", background, colour_goal);
        row("feature-button colour", options, colour_goal);
        row("tool-bar colour reset", bar_reset, "goal: median <= 16 ms");
        row("look reset (one rewrite, the default look)", reset, "goal: median <= 16 ms");
        row("background colour, no wallpaper", no_wallpaper, colour_goal);
        std::vector<double> colours;
        for (const auto* v : {&bar, &background, &options, &no_wallpaper}) colours.insert(colours.end(), v->begin(), v->end());
        std::printf("  worst colour change of %zu: %.1f ms (goal <= 33 ms)\n", colours.size(), worst(colours));
        std::printf("  parts: line appended %.1f ms, forced redraw %.1f ms, the reset's rewrite %.1f ms, default look"
                    " %.1f ms (medians)\n",
                    median(append), median(redraw), median(deletes), median(restore));
    });
    core::log::set_sink(nullptr);
}

} // namespace

int main(int argc, char** argv) {
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "wallpaper_bench needs a display (DISPLAY)\n");
        return 1;
    }
    if (argc == 3 && std::string(argv[1]) == "--cold-child") return cold_child(argv[2]);
    bool look_only = argc > 1 && std::string(argv[1]) == "--look";
    int redraws = argc > 1 && !look_only ? std::max(3, std::atoi(argv[1])) : 30;

    std::string pattern = (fs::temp_directory_path() / "vellumry-bench-XXXXXX").string();
    fs::path dir = ::mkdtemp(pattern.data());
    fs::path wallpaper = dir / "wallpaper.png";
    fs::path results_file = dir / "results.txt";

    std::printf("drawing the 3840x2160 wallpaper...\n");
    std::fflush(stdout);
    run_peer({"make", wallpaper.string()}, dir / "make.txt");
    double file_mb = static_cast<double>(fs::file_size(wallpaper)) / (1024.0 * 1024.0);
    if (look_only) {
        look_changes(wallpaper, look_runs);
        std::error_code ec;
        fs::remove_all(dir, ec);
        return 0;
    }

    std::printf("timing first redraws in fresh processes...\n");
    std::fflush(stdout);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    for (int i = 0; i < cold_runs; ++i) {
        run_peer({"cold", wallpaper.string()}, results_file);
        run({self, "--cold-child", wallpaper.string()}, results_file);
    }

    std::printf("timing Pillow...\n");
    std::fflush(stdout);
    run_peer({"measure", wallpaper.string(), std::to_string(std::min(redraws, 10))}, results_file);

    std::printf("timing vellumry...\n");
    std::fflush(stdout);
    auto host = canvas_window();
    std::unique_ptr<ui::Photo> photo;
    first_redraw(*host, wallpaper, photo); // warms up libvips and Tk
    std::vector<double> firsts;
    for (int i = 0; i < 5; ++i) firsts.push_back(first_redraw(*host, wallpaper, photo));

    // Later redraws: the source kept; each one scales, replaces the photo's pixels and shows it.
    imaging::SourceCache cache;
    const imaging::PictureSize screen = screen_of(*host);
    cache.resized(wallpaper, canvas_w, canvas_h, screen);
    std::vector<double> later, scale, put, show;
    for (int i = 0; i < redraws; ++i) {
        double start = now_ms();
        imaging::Picture picture = cache.resized(wallpaper, canvas_w, canvas_h, screen);
        double scaled = now_ms();
        photo->replace(picture);
        double replaced = now_ms();
        host->update();
        double shown = now_ms();
        later.push_back(shown - start);
        scale.push_back(scaled - start);
        put.push_back(replaced - scaled);
        show.push_back(shown - replaced);
    }
    if (cache.decodes() != 1) std::fprintf(stderr, "warning: the kept source was decoded %zu times\n", cache.decodes());

    auto results = read_results(results_file);
    // Pillow decodes at every redraw: once warm, its first and later redraws cost the same.
    double peer = median(results["pillow_redraw"]);
    std::printf("\nwallpaper redraw: 3840x2160 PNG (%.1f MB) onto a %dx%d canvas, %u hardware threads\n", file_mb, canvas_w,
                canvas_h, std::thread::hardware_concurrency());
    std::printf("  %-50s %9s %9s %7s\n", "", "vellumry", "Pillow", "ratio");
    auto row = [](const char* what, double ours, double theirs, const char* goal) {
        std::printf("  %-50s %7.1fms %7.1fms %6.1fx  %s\n", what, ours, theirs, theirs / ours, goal);
    };
    row("first redraw of a fresh process", median(results["vellumry_cold"]), median(results["pillow_cold"]), "goal >= 1x");
    row("first redraw of a file (decode + scale + show)", median(firsts), peer, "goal >= 1x");
    row("later redraw (Pillow reads the file again)", median(later), peer, "goal >= 8x");
    row("later redraw (Pillow keeps the decoded source)", median(later), median(results["pillow_resize_only"]), "");
    std::printf("  medians of %d runs for fresh processes, 5 for first redraws, %d for later ones\n", cold_runs, redraws);
    std::printf("  later redraws of vellumry: scale %.1f ms, photo put %.1f ms, canvas shown %.1f ms; best %.1f ms\n",
                median(scale), median(put), median(show), *std::min_element(later.begin(), later.end()));

    photo.reset();
    host.reset();

    std::printf("\ntiming the look changes...\n");
    std::fflush(stdout);
    look_changes(wallpaper, look_runs);

    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
}
