// Output poured into an open debug console under Xvfb, against the same writers into the bare output
// capture (its reader passing the text nowhere). Both copy the text on to standard output, which goes
// to /dev/null here. Two loads: 8 threads x 50,000 short lines, then one line of 2 MiB followed by 100
// lines of 256 KiB. For the console, a probe thread measures how long the UI thread leaves an event
// waiting: every 5 ms it queues a Tcl event of its own straight into the UI thread's event queue
// (not through the poster, whose queue carries the console's text), and the longest wait from queueing
// to handling is the UI thread's longest stall (goal: under 100 ms).
#include <fcntl.h>
#include <tcl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "platform/output_capture.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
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

// One line of 2 MiB, then `count` lines of 256 KiB.
void write_long_lines(int count) {
    core::log::out(std::string(2 * 1024 * 1024, 'L'));
    std::string quarter(256 * 1024, 'q');
    for (int i = 0; i < count; ++i) {
        quarter[0] = static_cast<char>('a' + i % 26);
        core::log::out(quarter);
    }
}

// Measures the UI thread's longest stall from a thread of its own: Tcl events queued straight into
// the UI thread's queue every 5 ms, each noting how long it waited.
class StallProbe {
public:
    explicit StallProbe(Tcl_ThreadId ui) : ui_(ui) {
        thread_ = std::thread([this] {
            while (!done_) {
                auto* ev = static_cast<ProbeEvent*>(static_cast<void*>(ckalloc(sizeof(ProbeEvent))));
                ev->header.proc = handle;
                ev->header.nextPtr = nullptr;
                ev->probe = this;
                ev->sent_us = now_us();
                ++sent_;
                Tcl_ThreadQueueEvent(ui_, &ev->header, TCL_QUEUE_TAIL);
                Tcl_ThreadAlert(ui_);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    // On the UI thread: ends the probe and drops its events still queued.
    void finish() {
        done_ = true;
        thread_.join();
        Tcl_DeleteEvents([](Tcl_Event* ev, ClientData) { return ev->proc == handle ? 1 : 0; }, nullptr);
    }
    void reset() { worst_us_ = 0, answered_ = 0; }
    double worst_ms() const { return worst_us_.load() / 1000.0; }
    long answered() const { return answered_.load(); }

private:
    struct ProbeEvent {
        Tcl_Event header; // first
        StallProbe* probe;
        long sent_us;
    };
    static long now_us() {
        return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    }
    static int handle(Tcl_Event* event, int) {
        auto* ev = reinterpret_cast<ProbeEvent*>(event);
        long waited = now_us() - ev->sent_us;
        long seen = ev->probe->worst_us_.load();
        while (waited > seen && !ev->probe->worst_us_.compare_exchange_weak(seen, waited)) {
        }
        ++ev->probe->answered_;
        return 1;
    }
    Tcl_ThreadId ui_;
    std::thread thread_;
    std::atomic<bool> done_{false};
    std::atomic<long> worst_us_{0};
    std::atomic<long> answered_{0};
    std::atomic<long> sent_{0};
};

struct Load {
    const char* name;
    std::function<void()> write;
};

} // namespace

int main(int argc, char** argv) {
    int threads = argc > 1 ? std::atoi(argv[1]) : 8;
    int lines = argc > 2 ? std::atoi(argv[2]) : 50000;
    int long_lines = argc > 3 ? std::atoi(argv[3]) : 100;
    long total = static_cast<long>(threads) * lines;
    int terminal = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, STDOUT_FILENO);
    const std::string marker = "[bench]all written";
    const Load loads[] = {
        {"short lines", [&] { write_lines(threads, lines); }},
        {"long lines", [&] { write_long_lines(long_lines); }},
    };

    // The bare capture: done when the reader has passed the marker on.
    double bare_seconds[2] = {};
    for (int i = 0; i < 2; ++i) {
        std::atomic<bool> seen{false};
        std::string tail;
        platform::OutputCapture capture([&](std::string_view text) {
            tail = (tail + std::string(text.substr(text.size() > 64 ? text.size() - 64 : 0)));
            if (tail.size() > 64) tail.erase(0, tail.size() - 64);
            if (tail.find(marker) != std::string::npos) seen = true;
        });
        auto start = Clock::now();
        loads[i].write();
        core::log::out(marker);
        while (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
        bare_seconds[i] = std::chrono::duration<double>(Clock::now() - start).count();
    }

    // The console: done when the marker shows in the view.
    double console_seconds[2] = {}, worst_ms[2] = {}, shown_mb[2] = {};
    long probes[2] = {};
    {
        testing_support::AppRun r;
        r.run({"--debug-mode", "--no-background"}, [&](shell::Vellumry& app) {
            ui::Host& h = app.host();
            windows::VDebugWindow& console = *app.debug_window();
            h.update();
            StallProbe probe(Tcl_GetCurrentThread());
            for (int i = 0; i < 2; ++i) {
                h.update();
                probe.reset();
                auto start = Clock::now();
                std::thread writers([&] {
                    loads[i].write();
                    core::log::out(marker + " " + std::to_string(i));
                });
                auto next_look = Clock::now();
                for (;;) {
                    h.do_one_event(false) || (std::this_thread::sleep_for(std::chrono::microseconds(200)), true);
                    if (Clock::now() < next_look) continue;
                    next_look = Clock::now() + std::chrono::milliseconds(50);
                    if (!h.str({console.stdout_record_box, "search", "-backwards", marker + " " + std::to_string(i),
                                "end", "end - 3 lines"})
                             .empty())
                        break;
                }
                console_seconds[i] = std::chrono::duration<double>(Clock::now() - start).count();
                writers.join();
                h.update();
                worst_ms[i] = probe.worst_ms();
                probes[i] = probe.answered();
                shown_mb[i] = std::stod(h.str({console.stdout_record_box, "count", "-chars", "1.0", "end"})) / 1e6;
            }
            probe.finish();
        });
    }
    ::dup2(terminal, STDOUT_FILENO);
    const char* what[2] = {"", ""};
    std::string short_text = std::to_string(threads) + " threads x " + std::to_string(lines) + " lines (" +
                             std::to_string(total) + " lines)";
    std::string long_text = "one line of 2 MiB, then " + std::to_string(long_lines) + " lines of 256 KiB";
    what[0] = short_text.c_str();
    what[1] = long_text.c_str();
    bool ok = true;
    for (int i = 0; i < 2; ++i) {
        std::printf("%s through the output capture, copied on to /dev/null\n", what[i]);
        std::printf("  bare capture (peer):  %8.3f s\n", bare_seconds[i]);
        std::printf("  open debug console:   %8.3f s   console / peer %.2fx\n", console_seconds[i],
                    console_seconds[i] / bare_seconds[i]);
        std::printf("  view holds %.2f M characters; UI thread's longest stall: %.1f ms over %ld probes "
                    "(goal < 100 ms)\n",
                    shown_mb[i], worst_ms[i], probes[i]);
        ok = ok && worst_ms[i] < 100;
    }
    return ok ? 0 : 1;
}
