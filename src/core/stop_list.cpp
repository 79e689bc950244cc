/*
 * Ends a set of threads by asking all entries of a round first and then waiting for them one by
 * one against a shared deadline. Registrations reach the list through a weak pointer to a shared
 * cell, so dropping one after the list is gone does nothing. OwnedThread supplies the request and
 * the timed wait, the latter through a flag set as its body returns.
 */
#include "core/stop_list.hpp"

#include <algorithm>
#include <condition_variable>
#include <utility>

namespace core {

// Id 0 marks an empty registration. Zeroing the source keeps its destructor from removing the
// entry that now belongs to the new object.
StopList::Registration::Registration(Registration&& other) noexcept
    : list_(std::move(other.list_)), id_(std::exchange(other.id_, 0)) {}

StopList::Registration& StopList::Registration::operator=(Registration&& other) noexcept {
    if (this != &other) {
        reset();
        list_ = std::move(other.list_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

StopList::Registration::~Registration() { reset(); }

void StopList::Registration::reset() {
    if (id_ == 0) return;
    if (auto list = list_.lock()) (*list)->remove(id_);
    id_ = 0;
    list_.reset();
}

StopList::StopList() : self_(std::make_shared<StopList*>(this)) {}

StopList::~StopList() { self_.reset(); }

StopList::Registration StopList::add(Entry entry) {
    std::lock_guard lock(mutex_);
    std::uint64_t id = next_id_++;
    items_.push_back({id, std::make_shared<Entry>(std::move(entry))});
    return Registration(self_, id);
}

void StopList::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(items_, [id](const Item& item) { return item.id == id; });
}

std::vector<std::string> StopList::stop_all(std::chrono::milliseconds budget) {
    const Clock::time_point deadline = Clock::now() + budget;
    std::vector<std::string> late;
    std::vector<std::uint64_t> done;
    // Collects unhandled entries and marks their ids under the lock; the callbacks then run
    // without it. A request or join can therefore call add() or drop a registration without
    // deadlock, and the shared pointers keep a removed entry alive for the round.
    auto pending = [&](bool last) {
        std::vector<std::shared_ptr<Entry>> entries;
        std::lock_guard lock(mutex_);
        for (const Item& item : items_)
            if (item.entry->last == last && std::find(done.begin(), done.end(), item.id) == done.end()) {
                entries.push_back(item.entry);
                done.push_back(item.id);
            }
        return entries;
    };
    std::vector<Timing> timings;
    for (bool last : {false, true}) {
        // Entries added by a stopping thread (a job replacing another) are stopped in a later round.
        for (auto entries = pending(last); !entries.empty(); entries = pending(last)) {
            for (auto& e : entries)
                if (e->request) e->request();
            // One start time serves the whole round: if the first entry ends after 30 ms and the
            // second after 10 ms, the second still shows about 30 ms.
            const Clock::time_point asked = Clock::now();
            for (auto& e : entries) {
                if (e->join && !e->join(deadline)) late.push_back(e->name);
                timings.push_back({e->name, Clock::now() - asked});
            }
        }
    }
    std::lock_guard lock(mutex_);
    timings_ = std::move(timings);
    return late;
}

std::vector<StopList::Timing> StopList::last_timings() {
    std::lock_guard lock(mutex_);
    return timings_;
}

OwnedThread::OwnedThread(std::function<void(std::stop_token)> body) : done_(std::make_shared<Done>()) {
    thread_ = std::jthread([done = done_, body = std::move(body)](std::stop_token token) {
        struct Mark {
            std::shared_ptr<Done> done;
            ~Mark() {
                std::lock_guard lock(done->mutex);
                done->done = true;
                done->cv.notify_all();
            }
        } mark{done};
        body(token);
    });
}

OwnedThread& OwnedThread::operator=(OwnedThread&& other) noexcept {
    if (this != &other) {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        done_ = std::move(other.done_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

OwnedThread::~OwnedThread() {
    if (thread_.joinable()) {
        thread_.request_stop();
        thread_.join();
    }
}

bool OwnedThread::join_until(StopList::Clock::time_point deadline) {
    if (!thread_.joinable()) return true;
    {
        std::unique_lock lock(done_->mutex);
        // An unset flag at the deadline leaves the thread joinable, so a later join can still
        // collect it.
        if (!done_->cv.wait_until(lock, deadline, [&] { return done_->done; })) return false;
    }
    thread_.join();
    return true;
}

void OwnedThread::join() {
    if (thread_.joinable()) thread_.join();
}

// Both callbacks keep this object's address, so moving the OwnedThread while the entry is in use
// would leave them acting on the old object.
StopList::Entry OwnedThread::stop_entry(std::string name) {
    return {std::move(name), [this] { request_stop(); },
            [this](StopList::Clock::time_point deadline) { return join_until(deadline); }};
}

} // namespace core
