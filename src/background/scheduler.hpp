#pragma once
// The scheduler: one thread (a generation) reads the schedule list when it starts and then looks at
// the local wall clock once a second, opening each due book once in its minute through a post to the
// UI thread. A restart stops the running generation, joins it and starts a new one on the current
// list. The clocks, the wait and the post are injected, so the whole loop runs on a fake clock in tests.
#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

#include "background/due.hpp"
#include "background/entry.hpp"
#include "core/stop_list.hpp"

namespace background {

using EntryList = std::vector<std::string>;
// The current schedule list (auto_open_list's snapshot), taken when a generation starts.
using ListSource = std::function<std::shared_ptr<const EntryList>()>;

struct SchedulerHooks {
    std::function<std::chrono::system_clock::time_point()> wall_now;
    std::function<std::chrono::steady_clock::time_point()> steady_now;
    // The local time of a wall-clock second.
    std::function<LocalNow(std::time_t)> to_local;
    // Waits `how_long` on the steady clock, returning at once when `stop` is asked for.
    std::function<void(std::chrono::nanoseconds how_long, std::stop_token stop)> wait;
    // Hands the books due in one pass, in list order, to the UI thread; never waits for it.
    std::function<void(std::vector<std::string> books)> post;
    // Called about once a minute (tzset: a changed time zone is seen).
    std::function<void()> reload_zone;
};
// The system's clocks, the local time, a wait on a condition variable and `post`.
SchedulerHooks real_hooks(std::function<void(std::vector<std::string>)> post);

// The tasks of the list in order. Each line the scheduler cannot use is skipped with one stderr line
// naming it; the others are read.
std::vector<Task> read_tasks(const EntryList& list);

// One pass at `now`: every task in list order; what is due and not fired in this minute is recorded,
// announced ("執行 ...") and returned, in order. A fired one-time task leaves the list.
std::vector<std::string> run_pass(std::vector<Task>& tasks, const LocalNow& now, FiredRecord& fired,
                                  FiredRecord::Clock::time_point at);

// How long to wait after a pass that read `wall`: until a few milliseconds past the next second, never
// more than about one second (a clock stepped back or forward never stalls the loop).
std::chrono::nanoseconds wait_after(std::chrono::system_clock::time_point wall);

// The thread body: reads the list, then passes until `stop`. True when it ended on its stop request.
bool schedule_main(std::stop_token stop, const EntryList& list, FiredRecord& fired, const SchedulerHooks& hooks);

// One scheduler thread with its own stop request: made, then started once.
class Generation {
public:
    Generation(ListSource list, FiredRecord& fired, SchedulerHooks hooks);
    // Takes the current list and starts the thread on it.
    void start();
    void request_stop();
    // The stop request of the started thread.
    std::stop_source stop_source() { return thread_.stop_source(); }
    bool join_until(core::StopList::Clock::time_point deadline);
    void join();
    bool started() const { return thread_.joinable(); }

private:
    ListSource list_;
    FiredRecord& fired_;
    SchedulerHooks hooks_;
    core::OwnedThread thread_;
};

// The run's scheduler threads: at most one live generation, the fired record they share, and the
// entry on the stop list that ends the current one at the end of the run.
class ScheduleThreads {
public:
    ScheduleThreads(ListSource list, SchedulerHooks hooks, core::StopList& stop_list);
    ~ScheduleThreads();
    ScheduleThreads(const ScheduleThreads&) = delete;
    ScheduleThreads& operator=(const ScheduleThreads&) = delete;

    // A new generation, not started.
    std::unique_ptr<Generation> create();
    // Starts the first generation (nothing when one runs or the run is ending).
    void start();
    // From any thread, serialised: stops and joins the running generation, then starts a new one on
    // the current list. Nothing once the run is ending.
    void restart();
    // Stops and joins the running generation; later starts and restarts do nothing.
    void stop();

    FiredRecord& fired() { return fired_; }
    // How many generations were started.
    size_t started() const;
    bool running() const;

private:
    // Starts a new generation on the current list (mutex_ held).
    void start_locked();

    ListSource list_;
    SchedulerHooks hooks_;
    FiredRecord fired_;
    // Held through a whole start, restart or stop: restarts are serialised.
    mutable std::mutex mutex_;
    std::unique_ptr<Generation> current_;
    size_t started_ = 0;
    // The stop request of the running generation and whether the run is ending: held only for a
    // moment, so that asking the thread to end never waits for a restart.
    mutable std::mutex stop_mutex_;
    std::stop_source current_stop_{std::nostopstate};
    bool closed_ = false;
    core::StopList::Registration registration_;
};

} // namespace background
