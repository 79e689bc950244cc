// The shared walking pool.
#include "walkers/pool.hpp"

#include <pthread.h>

#include <algorithm>

#include "core/error.hpp"
#include "core/log.hpp"
#include "platform/platform.hpp"

namespace walkers {
namespace {

// Walk tasks keep little on the stack: 256 KiB is plenty and keeps many pools cheap.
constexpr size_t stack_size = 256 * 1024;

} // namespace

unsigned Pool::default_threads() {
    return std::max(2u, platform::usable_processors());
}

Pool::Pool(unsigned threads) : planned_(threads == 0 ? default_threads() : threads) {}

unsigned Pool::size() const {
    std::lock_guard lock(mutex_);
    return started_ ? static_cast<unsigned>(native_.size()) : planned_;
}

bool Pool::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

// A failed start leaves started_ false, so a later call, such as the next submit(), tries again.
void Pool::start() {
    std::lock_guard lock(mutex_);
    if (started_ || stopping_) return;
    // The threads wait for this lock before they look at the queue.
    native_.reserve(planned_);
    for (unsigned i = 0; i < planned_; ++i) {
        // std::thread cannot be given a stack size: start with pthread attributes, then adopt.
        pthread_attr_t attr;
        ::pthread_attr_init(&attr);
        ::pthread_attr_setstacksize(&attr, stack_size);
        pthread_t id;
        int rc = ::pthread_create(
            &id, &attr,
            [](void* self) -> void* {
                static_cast<Pool*>(self)->loop();
                return nullptr;
            },
            this);
        ::pthread_attr_destroy(&attr);
        // Threads already created stay in use: if the fourth of eight fails, the pool runs with
        // three and size() reports 3.
        if (rc != 0) break;
        // Counted here, under the lock, and not in loop(), so join_until() cannot see 0 while a
        // created thread has yet to run.
        ++running_;
        native_.push_back(id);
    }
    if (native_.empty()) throw core::Error("cannot start the walking threads");
    started_ = true;
}

Pool::~Pool() {
    request_stop();
    for (pthread_t id : native_) ::pthread_join(id, nullptr);
    native_.clear();
}

// start() takes mutex_ itself, so it has to run before the lock below. A stop can slip in between
// the two, hence the second look at stopping_.
void Pool::submit(std::function<void()> task) {
    start();
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_.push_back(std::move(task));
            cv_.notify_one();
            return;
        }
    }
    // Dropped: its destructor runs here, outside the lock.
}

void Pool::request_stop() {
    // Declared outside the locked block so that the dropped tasks are destroyed after mutex_ is
    // released; a task's captures may run code of their own.
    std::vector<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    cv_.notify_all();
}

// Without a prior request_stop() idle threads never leave, so this waits out the deadline. On
// false nothing was joined and the destructor still joins; on true native_ is empty, so no thread
// is joined twice.
bool Pool::join_until(Clock::time_point deadline) {
    {
        std::unique_lock lock(mutex_);
        if (!ended_cv_.wait_until(lock, deadline, [&] { return running_ == 0; })) return false;
    }
    for (pthread_t id : native_) ::pthread_join(id, nullptr);
    native_.clear();
    return true;
}

void Pool::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        std::function<void()> task = std::move(queue_.back());
        queue_.pop_back();
        lock.unlock();
        // An exception leaving a thread's function would end the whole process; logged here, it
        // costs only this task.
        try {
            task();
        } catch (...) {
            core::log::err("[err]" + core::describe(std::current_exception()));
        }
        // Releases the task's captures while the lock is still off, and before the thread sleeps
        // in wait().
        task = nullptr;
        lock.lock();
    }
    --running_;
    ended_cv_.notify_all();
}

} // namespace walkers
