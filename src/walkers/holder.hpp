#pragma once
// Who holds the walker jobs. One JobHolder per kind of job keeps the job last started from any window
// of that kind (it outlives its window) and owns the threads of every job it started; the Walkers
// service bundles the shared pool and the two holders and puts them on the application's stop list.
//
// Window side, on the UI thread:
//   if (holder.running() && !dialogs.ask_yes_no(...)) return;   // a "no" ends the start
//   holder.stop_running();                                       // after a "yes"
//   auto job = std::make_shared<walkers::FSearch>(sink, args);
//   holder.start(job);                                           // returns at once
//   ... stop button: job->request_stop() on the window's own last job (or holder.stop_running()).
// Nothing here blocks the UI thread: threads are joined only once they have ended, or by the stop list.
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "core/stop_list.hpp"
#include "walkers/job.hpp"
#include "walkers/pool.hpp"

namespace walkers {

class JobHolder {
public:
    using Clock = std::chrono::steady_clock;

    explicit JobHolder(Pool& pool);
    // Asks every job it started to stop and joins their threads.
    ~JobHolder();
    JobHolder(const JobHolder&) = delete;
    JobHolder& operator=(const JobHolder&) = delete;

    // The job last started, or null before the first start. Never cleared.
    std::shared_ptr<WalkerJob> last() const;
    // Whether the job last started still runs.
    bool running() const;
    // Asks the job last started to stop (nothing when none); never waits.
    void stop_running();
    // Starts `job` on a job thread of its own and holds it as the last job. The job held before stays
    // owned until its thread has ended (it is not stopped here: the window asks, after a "yes").
    // Threads of earlier jobs that have ended are joined (at once, they have ended). The shared pool's
    // threads start here with the first job; when none can start, core::Error is raised and nothing
    // is started.
    void start(std::shared_ptr<WalkerJob> job);

    // The end of the run (the stop list): every job is abandoned (WalkerJob::abandon); every job thread
    // is joined by `deadline`.
    void request_stop_all();
    bool join_until(Clock::time_point deadline);

private:
    struct Running;
    void reap_ended();

    Pool& pool_;
    mutable std::mutex mutex_;
    std::shared_ptr<WalkerJob> last_;
    std::vector<std::unique_ptr<Running>> threads_;
};

class Walkers {
public:
    // `threads` 0: the pool's default size (the CPUs of the process, at least 2). The pool, then both
    // holders, are registered on `stops` for as long as this object lives.
    explicit Walkers(core::StopList& stops, unsigned threads = 0);
    ~Walkers();

    Pool& pool() { return pool_; }
    JobHolder& search_jobs() { return search_; } // the application's `__MainSearchThread`
    JobHolder& copy_jobs() { return copy_; }     // the application's `__MainCopyThread`

private:
    Pool pool_;
    JobHolder search_;
    JobHolder copy_;
    core::StopList::Registration holders_registration_;
    core::StopList::Registration pool_registration_;
};

} // namespace walkers
