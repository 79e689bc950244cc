#pragma once
// The threads that walk every job's subfolders: one bounded pool shared by all search and copy jobs.
// A job hands it one task per folder; idle threads take any queued folder, so a worker's deeper
// folders spread over the pool (work splitting) while the worker stays one worker for its lines and
// counters.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

#include <pthread.h>
#include <vector>

namespace walkers {

class Pool {
public:
    using Clock = std::chrono::steady_clock;

    // `threads` 0: the number of CPUs this process may run on, at least 2. Threads get small stacks.
    // They start with the first task (or start()), not here: a run that never walks a folder never
    // pays for them.
    explicit Pool(unsigned threads = 0);
    // Stops and joins the threads; queued tasks are dropped.
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    // The number of threads: those running once started, those planned before.
    unsigned size() const;

    // Starts the threads unless they run already (thread-safe). Raises core::Error when not one of them
    // can start; fewer than planned are taken as they are. Does nothing after request_stop().
    void start();
    // Whether the threads have been started.
    bool started() const;

    // Queues a task (thread-safe), starting the threads first when they do not run yet (errors as
    // start(); the task is then not queued). Tasks run in no promised order. After request_stop() they are
    // dropped (the task's destructor still runs, on the calling thread or a pool thread).
    void submit(std::function<void()> task);

    // The end of the run: threads leave after their current task; queued tasks are dropped.
    void request_stop();
    // True when every thread has ended (and was joined) by `deadline`.
    bool join_until(Clock::time_point deadline);

    // The default size: CPUs of the process's affinity mask, at least 2.
    static unsigned default_threads();

private:
    void loop();

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::function<void()>> queue_; // taken from the back: deep folders first
    bool stopping_ = false;
    std::size_t running_ = 0; // threads that have not yet left loop()
    std::condition_variable ended_cv_;
    unsigned planned_ = 0;
    bool started_ = false;
    std::vector<pthread_t> native_;
};

} // namespace walkers
