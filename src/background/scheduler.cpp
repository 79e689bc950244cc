/*
 * Opens scheduled books from a loop that looks at the clock about once a second, and swaps that
 * loop's thread for a new one on a restart. ScheduleThreads owns a Generation whose thread runs
 * schedule_main: the list is parsed once into tasks, then each pass reads the clocks, lets
 * run_pass pick the due books and posts their names. The fired record outlives a generation, so a
 * restart doesn't open a book twice in its minute. Where both mutexes are held, mutex_ is taken
 * before stop_mutex_.
 */
#include "background/scheduler.hpp"

#include <condition_variable>
#include <exception>
#include <thread>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace background {

using namespace std::chrono_literals;

namespace {

// Past the next second by this much, so that the pass reads the new second.
constexpr auto past_the_second = 5ms;

} // namespace

SchedulerHooks real_hooks(std::function<void(std::vector<std::string>)> post) {
    SchedulerHooks h;
    h.wall_now = [] { return std::chrono::system_clock::now(); };
    h.steady_now = [] { return std::chrono::steady_clock::now(); };
    h.to_local = [](std::time_t t) { return local_now(t); };
    h.wait = [](std::chrono::nanoseconds how_long, std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any cv;
        std::unique_lock lock(mutex);
        // Nothing notifies this condition variable and the predicate stays false, so a spurious
        // wakeup goes back to waiting: the call ends on the timeout or on the stop request, which
        // the token passes on by itself.
        cv.wait_for(lock, stop, how_long, [] { return false; });
    };
    h.post = std::move(post);
    h.reload_zone = [] { ::tzset(); };
    return h;
}

std::vector<Task> read_tasks(const EntryList& list) {
    std::vector<Task> tasks;
    tasks.reserve(list.size());
    for (const std::string& line : list) {
        TaskRead read = read_task(line);
        if (read.task)
            tasks.push_back(std::move(*read.task));
        else
            core::log::err(core::fill("[排程] 略過無法使用的排程: {} ({})", {line, read.why}));
    }
    return tasks;
}

std::vector<std::string> run_pass(std::vector<Task>& tasks, const LocalNow& now, FiredRecord& fired,
                                  FiredRecord::Clock::time_point at) {
    std::vector<std::string> books;
    bool one_time_done = false;
    for (Task& task : tasks) {
        if (decide(task, now, fired, at) != Decision::due) {
            // A one-time task that matches this minute but isn't due, such as one an earlier
            // generation already fired, is marked for removal too.
            if (task.type == 'B' && matches(task, now)) one_time_done = true;
            continue;
        }
        if (task.type == 'B') one_time_done = true;
        // Another generation may have recorded it since the decision.
        if (!fired.record(task.book_name, now, at)) continue;
        core::log::out("執行 " + task.book_name + (task.type == 'A' ? " (每週排程)" : " (指定時間)"));
        books.push_back(task.book_name);
    }
    // Erased after the loop, since erasing inside it would invalidate the references it walks
    // with. Matching again on the same `now` picks the same tasks.
    if (one_time_done)
        std::erase_if(tasks, [&](const Task& t) { return t.type == 'B' && matches(t, now); });
    return books;
}

// At 250 ms into a second this gives 755 ms; exactly on a second it gives 1005 ms, the longest
// wait.
std::chrono::nanoseconds wait_after(std::chrono::system_clock::time_point wall) {
    auto since = wall.time_since_epoch();
    auto into_second = since - std::chrono::duration_cast<std::chrono::seconds>(since);
    // Before the epoch the cast truncates towards zero and leaves a negative remainder: -0.3 s
    // becomes 0.7 s into the second.
    if (into_second < 0ns) into_second += 1s;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(1s - into_second + past_the_second);
}

bool schedule_main(std::stop_token stop, const EntryList& list, FiredRecord& fired, const SchedulerHooks& hooks) {
    try {
        std::vector<Task> tasks = read_tasks(list);
        core::log::out("\n[排程] 參數解析完畢。 開始監控排程...");
        if (hooks.reload_zone) hooks.reload_zone();
        auto zone_read = hooks.steady_now();
        while (!stop.stop_requested()) {
            // An exception in one pass is logged and the loop goes on after the usual wait; one
            // from outside this block, such as from reading the list, ends the thread with false.
            try {
                // One reading of the clock is "now" for the whole pass.
                auto wall = hooks.wall_now();
                auto steady = hooks.steady_now();
                if (steady - zone_read >= 1min) {
                    if (hooks.reload_zone) hooks.reload_zone();
                    zone_read = steady;
                }
                LocalNow now = hooks.to_local(std::chrono::system_clock::to_time_t(wall));
                std::vector<std::string> books = run_pass(tasks, now, fired, steady);
                if (!books.empty()) hooks.post(std::move(books));
            } catch (const std::exception& e) {
                core::log::out(core::fill("警告: 排程未知原因重置{}", {e.what()}));
            }
            // The clock is read afresh so that the pass's own time is taken off: one that ends at
            // 400 ms into the second waits 605 ms.
            hooks.wait(wait_after(hooks.wall_now()), stop);
        }
        return true;
    } catch (...) {
        core::log::err(core::describe(std::current_exception()));
        return false;
    }
}

Generation::Generation(ListSource list, FiredRecord& fired, SchedulerHooks hooks)
    : list_(std::move(list)), fired_(fired), hooks_(std::move(hooks)) {}

void Generation::start() {
    if (thread_.joinable()) return;
    std::shared_ptr<const EntryList> list = list_ ? list_() : nullptr;
    if (!list) list = std::make_shared<const EntryList>();
    // The lambda shares ownership of the list, so a newer snapshot can't pull it away, but it
    // reaches the hooks and the record through this object: the Generation must outlive its
    // thread.
    thread_ = core::OwnedThread([this, list](std::stop_token stop) { schedule_main(stop, *list, fired_, hooks_); });
}

void Generation::request_stop() { thread_.request_stop(); }
bool Generation::join_until(core::StopList::Clock::time_point deadline) { return thread_.join_until(deadline); }
void Generation::join() { thread_.join(); }

ScheduleThreads::ScheduleThreads(ListSource list, SchedulerHooks hooks, core::StopList& stop_list)
    : list_(std::move(list)), hooks_(std::move(hooks)) {
    core::StopList::Entry entry;
    entry.name = "scheduler";
    entry.request = [this] {
        std::lock_guard lock(stop_mutex_);
        closed_ = true;
        current_stop_.request_stop();
    };
    entry.join = [this](core::StopList::Clock::time_point deadline) {
        // A restart under way holds the lock for the few milliseconds of a join and a start.
        std::unique_lock lock(mutex_, std::defer_lock);
        // std::mutex has no timed lock, so trying and sleeping in turn is what lets the deadline
        // hold.
        while (!lock.try_lock()) {
            if (core::StopList::Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return !current_ || current_->join_until(deadline);
    };
    registration_ = stop_list.add(std::move(entry));
}

ScheduleThreads::~ScheduleThreads() {
    registration_.reset();
    stop();
}

std::unique_ptr<Generation> ScheduleThreads::create() {
    return std::make_unique<Generation>(list_, fired_, hooks_);
}

void ScheduleThreads::start() {
    std::lock_guard lock(mutex_);
    if (!current_) start_locked();
}

void ScheduleThreads::restart() {
    std::lock_guard lock(mutex_);
    {
        std::lock_guard stop_lock(stop_mutex_);
        if (closed_) return;
    }
    // The old generation only posts and never waits for the UI thread: joining it takes at most
    // the pass it is in.
    if (current_) {
        current_->request_stop();
        current_->join();
        current_.reset();
    }
    start_locked();
}

// closed_ is looked at again because the end may have been asked for during restart()'s join. The
// check, the start and the handing over of the stop source share one hold of stop_mutex_: a
// request comes either before, and no thread starts, or after, and finds the new stop source.
void ScheduleThreads::start_locked() {
    auto next = create();
    std::lock_guard stop_lock(stop_mutex_);
    if (closed_) return;
    next->start();
    current_stop_ = next->stop_source();
    current_ = std::move(next);
    ++started_;
}

void ScheduleThreads::stop() {
    {
        // Released before mutex_ is taken: waiting for mutex_ while holding it would reverse the
        // order used by restart() and could deadlock.
        std::lock_guard stop_lock(stop_mutex_);
        closed_ = true;
        current_stop_.request_stop();
    }
    std::lock_guard lock(mutex_);
    if (current_) {
        current_->request_stop();
        current_->join();
    }
}

size_t ScheduleThreads::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

bool ScheduleThreads::running() const {
    std::lock_guard lock(mutex_);
    return current_ != nullptr;
}

} // namespace background
