// The holders of the walker jobs and the walker service on the stop list.
#include "walkers/holder.hpp"

#include <algorithm>

#include "core/error.hpp"
#include "core/log.hpp"

namespace walkers {

struct JobHolder::Running {
    std::shared_ptr<WalkerJob> job;
    core::OwnedThread thread;
};

JobHolder::JobHolder(Pool& pool) : pool_(pool) {}

JobHolder::~JobHolder() {
    // Without this the joins below would wait for the jobs to finish their work.
    request_stop_all();
    std::vector<std::unique_ptr<Running>> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& r : threads) r->thread.join();
}

std::shared_ptr<WalkerJob> JobHolder::last() const {
    std::lock_guard lock(mutex_);
    return last_;
}

bool JobHolder::running() const {
    std::lock_guard lock(mutex_);
    // Reads last_ directly: calling last() here would lock the non-recursive mutex twice.
    return last_ && !last_->ended();
}

void JobHolder::stop_running() {
    // The copy keeps the job alive and lets request_stop run without the mutex.
    std::shared_ptr<WalkerJob> job = last();
    if (job) job->request_stop();
}

void JobHolder::start(std::shared_ptr<WalkerJob> job) {
    // The pool's threads start with the first job; a pool that cannot start fails the start here, to
    // its caller, before any job thread is made.
    pool_.start();
    reap_ended();
    auto running = std::make_unique<Running>();
    job->launched_.store(true);
    running->job = job;
    // The thread is given the pool rather than this, so it does not reach back into the holder.
    Pool* pool = &pool_;
    running->thread = core::OwnedThread([job, pool](std::stop_token) {
        // Errors of run() end here, as a log line, instead of leaving the thread's function.
        try {
            job->run(*pool);
        } catch (...) {
            core::log::err("[err]" + core::describe(std::current_exception()));
        }
    });
    // Taken only once the thread exists; had making it failed, last_ would still name the earlier
    // job.
    std::lock_guard lock(mutex_);
    last_ = std::move(job);
    threads_.push_back(std::move(running));
}

void JobHolder::reap_ended() {
    std::vector<std::unique_ptr<Running>> ended;
    {
        std::lock_guard lock(mutex_);
        // With A and C running and B ended, the order becomes A, C, B; keep points at B, which is
        // moved out and joined without the lock.
        auto keep = std::stable_partition(threads_.begin(), threads_.end(),
                                          [](const auto& r) { return !r->job->ended(); });
        std::move(keep, threads_.end(), std::back_inserter(ended));
        threads_.erase(keep, threads_.end());
    }
    // Their run() has returned: the joins only wait for the threads' last instructions.
    for (auto& r : ended) r->thread.join();
}

void JobHolder::request_stop_all() {
    std::lock_guard lock(mutex_);
    for (auto& r : threads_) r->job->abandon();
}

bool JobHolder::join_until(Clock::time_point deadline) {
    // Plain pointers let the wait run without the mutex; they stay valid only while no start() or
    // destructor removes entries.
    std::vector<Running*> threads;
    {
        std::lock_guard lock(mutex_);
        for (auto& r : threads_) threads.push_back(r.get());
    }
    bool all = true;
    // A late thread does not end the loop, so the others are still joined; all share the one
    // deadline.
    for (Running* r : threads)
        if (!r->thread.join_until(deadline)) all = false;
    return all;
}

Walkers::Walkers(core::StopList& stops, unsigned threads) : pool_(threads), search_(pool_), copy_(pool_) {
    holders_registration_ = stops.add({"walker jobs",
                                       [this] {
                                           search_.request_stop_all();
                                           copy_.request_stop_all();
                                       },
                                       [this](core::StopList::Clock::time_point deadline) {
                                           // Both joins are made before the &&, which would
                                           // otherwise skip the second after a failed first.
                                           bool a = search_.join_until(deadline);
                                           bool b = copy_.join_until(deadline);
                                           return a && b;
                                       }});
    pool_registration_ = stops.add({"walker pool", [this] { pool_.request_stop(); },
                                    [this](core::StopList::Clock::time_point deadline) {
                                        return pool_.join_until(deadline);
                                    }});
}

Walkers::~Walkers() {
    // The callbacks capture this, so they are withdrawn first. The members then go in reverse
    // order: the holders join their threads while pool_ still exists.
    holders_registration_.reset();
    pool_registration_.reset();
}

} // namespace walkers
