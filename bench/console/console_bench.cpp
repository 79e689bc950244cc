// 8 threads x 50,000 lines written into an open debug console under Xvfb, against the same writers into
// the bare output capture (its reader passing the text nowhere). Both copy the text on to standard
// output, which goes to /dev/null here. Reports lines/s of both and, for the console, the worst delay
// of a no-op posted to the UI thread every 10 ms while the lines pour in (goal: the UI thread never
// stalls over 100 ms).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "platform/output_capture.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "ui/poster.hpp"
#include "windows/debug_window.hpp"

namespace {

using Clock = std::chrono::steady_clock;

void write_lines(int threads, int lines) {
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t, lines] {
            std::string prefix = "[bench]thread " + std::to_string(t) + " line ";
            for (int i = 0; i < lines; ++i) core::log::out(prefix + std::to_string(i));
        });
    for (auto& w : writers) w.join();
}

} // namespace

int main(int argc, char** argv) {
    int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    int lines = argc > 2 ? std::atoi(argv[2]) : 50000;
    long total = static_cast<long>(threads) * lines;
    int terminal = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    const std::string marker = "[bench]all written";

    // The bare capture: done when the reader has passed the marker on.
    double bare_seconds = 0;
    {
        std::atomic<bool> seen{false};
        std::string tail;
        platform::OutputCapture capture([&](std::string_view text) {
            tail = (tail + std::string(text)).substr(tail.size() + text.size() > 64 ? tail.size() + text.size() - 64 : 0);
            if (tail.find(marker) != std::string::npos) seen = true;
        });
        auto start = Clock::now();
        write_lines(threads, lines);
        core::log::out(marker);
        while (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        bare_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The console: done when the marker shows in the view.
    double console_seconds = 0, worst_ms = 0, shown_mb = 0;
    long pings = 0;
    {
        testing_support::AppRun r;
        r.run({"--debug-mode", "--no-background"}, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            windows::VDebugWindow& console = *app.debug_window();
            h.update();
            std::atomic<bool> done{false};
            std::atomic<long> worst_us{0};
            std::atomic<long> answered{0};
            std::thread pinger([&] {
                auto poster = h.poster();
                while (!done) {
                    auto sent = Clock::now();
                    poster->post([&, sent] {
                        long us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - sent).count();
                        long seen = worst_us.load();
                        while (us > seen && !worst_us.compare_exchange_weak(seen, us)) {
                        }
                        ++answered;
                    });
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            });
            auto start = Clock::now();
            std::thread writers([&] {
                write_lines(threads, lines);
                core::log::out(marker);
            });
            auto next_look = Clock::now();
            for (;;) {
                h.do_one_event(false) || (std::this_thread::sleep_for(std::chrono::microseconds(200)), true);
                if (Clock::now() < next_look) continue;
                next_look = Clock::now() + std::chrono::milliseconds(50);
                if (!h.str({console.stdout_record_box, "search", "-backwards", marker, "end", "end - 3 lines"}).empty()) break;
            }
            console_seconds = std::chrono::duration<double>(Clock::now() - start).count();
            writers.join();
            done = true;
            pinger.join();
            h.update();
            worst_ms = worst_us.load() / 1000.0;
            pings = answered.load();
            shown_mb = std::stod(h.str({console.stdout_record_box, "count", "-chars", "1.0", "end"})) / 1e6;
        });
    }
    ::dup2(terminal, STDOUT_FILENO);
    std::printf("%d threads x %d lines (%ld lines) through the output capture, copied on to /dev/null\n", threads,
                lines, total);
    std::printf("bare capture (peer):  %8.3f s  %10.0f lines/s\n", bare_seconds, total / bare_seconds);
    std::printf("open debug console:   %8.3f s  %10.0f lines/s   peer / console %.2fx\n", console_seconds,
                total / console_seconds, console_seconds / bare_seconds);
    std::printf("view holds %.1f M characters; worst delay of a no-op posted every 10 ms: %.1f ms over %ld posts "
                "(goal < 100 ms)\n",
                shown_mb, worst_ms, pings);
    return worst_ms < 100 ? 0 : 1;
}
