// Measures the scheduler: one pass over 10,000 tasks against the one-second period it runs in; the
// scheduler thread idle with 1,000 entries (its own CPU time and wakeups, from /proc/self/task); and
// the text rewrites of 1,000 added, changed and deleted schedules at 1,000 and 10,000 lines.
//
// Usage: schedule_bench [idle_seconds]   (600 by default: the ten-minute idle measurement)
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "background/convert.hpp"
#include "background/rewrite.hpp"
#include "background/scheduler.hpp"
#include "config/rewrites.hpp"
#include "core/log.hpp"
#include "core/stop_list.hpp"

using namespace background;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// A weekly entry that is never due in the passes measured (Sunday 03:mm), with a one-time entry in
// every tenth line.
EntryList entries(int n) {
    EntryList list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        std::string book = "書籍" + std::to_string(i);
        if (i % 10 == 9)
            list.push_back(entry_line(book, "FORMAT-B=2020-01-01 00:" + std::string(i % 60 < 10 ? "0" : "") +
                                                std::to_string(i % 60)));
        else
            list.push_back(entry_line(book, "FORMAT-A=Week:7Hour:3Min:" + std::to_string(i % 60)));
    }
    return list;
}

void pass_bench() {
    std::vector<Task> tasks = read_tasks(entries(10'000));
    FiredRecord fired;
    LocalNow now{2024, 4, 29, 9, 0, 0, 1};
    const int runs = 2000;
    size_t opened = 0;
    auto t = Clock::now();
    for (int i = 0; i < runs; ++i) {
        now.second = i % 60;
        opened += run_pass(tasks, now, fired, Clock::now()).size();
    }
    double per_pass = ms_since(t) / runs;
    std::printf("pass over %zu tasks:          %8.4f ms   %.4f %% of the 1 s period (goal < 1 ms)%s\n", tasks.size(),
                per_pass, per_pass / 10.0, opened ? " [opened!]" : "");
}

long long field_after(const std::string& text, const std::string& key) {
    auto at = text.find(key);
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + key.size());
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void idle_bench(int seconds) {
    std::atomic<long> tid{0};
    std::atomic<long> passes{0};
    SchedulerHooks hooks = real_hooks([](std::vector<std::string>) {});
    auto to_local = hooks.to_local;
    hooks.to_local = [&, to_local](std::time_t t) {
        if (!tid) tid = static_cast<long>(::syscall(SYS_gettid));
        ++passes;
        return to_local(t);
    };
    auto list = std::make_shared<const EntryList>(entries(1'000));
    core::StopList stops;
    ScheduleThreads threads([&] { return list; }, hooks, stops);
    threads.start();
    while (!tid) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string task = "/proc/self/task/" + std::to_string(tid.load());
    auto cpu_ns = [&] { return std::atoll(slurp(task + "/schedstat").c_str()); };
    // Wakeups are the thread's voluntary switches (each end of a wait); preemptions are counted apart.
    auto switches = [&](const char* key) { return field_after(slurp(task + "/status"), key); };
    long long cpu0 = cpu_ns(), wake0 = switches("\nvoluntary_ctxt_switches:"),
              pre0 = switches("nonvoluntary_ctxt_switches:"), passes0 = passes;
    auto t = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double elapsed = ms_since(t) / 1000.0;
    long long cpu = cpu_ns() - cpu0, wakeups = switches("\nvoluntary_ctxt_switches:") - wake0,
              preempted = switches("nonvoluntary_ctxt_switches:") - pre0, passed = passes - passes0;
    threads.stop();
    std::printf("idle, 1000 entries, %.1f s: CPU %.3f ms = %.5f %% of one CPU (goal < 0.05 %%)\n", elapsed, cpu / 1e6,
                cpu / 1e9 / elapsed * 100.0);
    std::printf("                              %lld wakeups = %.4f a second (goal <= 1), %lld passes, %lld preemptions\n",
                wakeups, wakeups / elapsed, passed, preempted);
}

// A config.ini of `lines` lines: books, and a schedule line for one in three.
std::string config_text(int lines) {
    std::string text = "###Vellumry工具專用設定檔###\r\n";
    for (int i = 1; i < lines; ++i) {
        std::string n = std::to_string(i);
        text += i % 3 ? "Add>{書籍" + n + "}~{C:\\books\\book" + n + ".exe}\r\n"
                      : entry_line("書籍" + n, "FORMAT-A=Week:1Hour:8Min:" + std::to_string(i % 60)) + "\r\n";
    }
    return text;
}

// 1,000 adds, 1,000 changes of time, 1,000 changes of book and 1,000 deletes on a text of `lines`
// lines; the text rewrites only (no file, no fsync, no parse). Milliseconds for all four thousand.
double rewrite_run(int lines) {
    const std::string base = config_text(lines);
    std::string text = base;
    auto t = Clock::now();
    std::vector<std::string> added;
    for (int i = 0; i < 1000; ++i) {
        added.push_back(entry_line("新" + std::to_string(i), "FORMAT-B=2030-01-01 10:00"));
        text = config::append_line(text, added.back());
    }
    for (int i = 0; i < 1000; ++i) {
        std::string changed = entry_line("新" + std::to_string(i), "FORMAT-A=Week:2Hour:3Min:4");
        text = *replace_schedule_time(text, added[i], changed);
        added[i] = changed;
    }
    for (int i = 0; i < 1000; ++i) {
        text = *replace_schedule_book(text, added[i], "改" + std::to_string(i));
        added[i] = entry_line("改" + std::to_string(i), "FORMAT-A=Week:2Hour:3Min:4");
    }
    for (int i = 0; i < 1000; ++i) {
        auto rest = config::replace_line(text, added[i], std::nullopt);
        if (!rest) {
            std::fprintf(stderr, "delete %d missed\n", i);
            continue;
        }
        text = std::move(*rest);
    }
    double ms = ms_since(t);
    if (text.size() >= base.size() + 1000) std::fprintf(stderr, "the schedules were not all deleted\n");
    return ms;
}

void rewrite_bench() {
    double best1 = 1e100, best10 = 1e100;
    for (int run = 0; run < 3; ++run) {
        best1 = std::min(best1, rewrite_run(1'000));
        best10 = std::min(best10, rewrite_run(10'000));
    }
    std::printf("4000 rewrites at 1k lines:     %8.2f ms\n", best1);
    std::printf("4000 rewrites at 10k lines:    %8.2f ms   10k/1k %.2fx (goal <= 12)\n", best10, best10 / best1);
}

} // namespace

int main(int argc, char** argv) {
    int idle_seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    // The thread's own lines are not part of the measure.
    core::log::set_sink([](core::log::Stream, std::string_view) {});
    pass_bench();
    rewrite_bench();
    idle_bench(idle_seconds);
    return 0;
}
