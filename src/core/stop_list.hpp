#pragma once
// The end of the run: every background thread of the program (tray, server, scheduler, walker jobs
// and pool, network-drive worker, console reader) registers here how to ask it to end and how to wait
// for it, and the application stops them all within one time budget. Nothing is detached.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

namespace core {

class StopList {
public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        std::string name;
        // Asks the thread to end; never blocks.
        std::function<void()> request;
        // Waits for the thread until `deadline`; true when it has ended (and was joined).
        std::function<bool(Clock::time_point deadline)> join;
        // Stopped after every other entry (the console reader, which drains what they wrote).
        bool last = false;
    };

    // Keeps an entry on the list while it lives.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&& other) noexcept;
        Registration& operator=(Registration&& other) noexcept;
        ~Registration();
        void reset();

    private:
        friend class StopList;
        Registration(std::weak_ptr<StopList*> list, std::uint64_t id) : list_(std::move(list)), id_(id) {}
        std::weak_ptr<StopList*> list_;
        std::uint64_t id_ = 0;
    };

    StopList();
    ~StopList();
    StopList(const StopList&) = delete;
    StopList& operator=(const StopList&) = delete;

    [[nodiscard]] Registration add(Entry entry);

    // Asks every entry to end, then waits for each in the order added, all within `budget`; the `last`
    // entries are asked and waited for after the others. Returns the names of those not ended in time.
    // An entry added while this runs is stopped too.
    std::vector<std::string> stop_all(std::chrono::milliseconds budget);

    // How long each entry of the last stop_all took to end, from its round's requests to its join's
    // return (an entry not ended in time shows the time it was waited for), in the order waited for.
    struct Timing {
        std::string name;
        Clock::duration took;
    };
    std::vector<Timing> last_timings();

private:
    struct Item {
        std::uint64_t id;
        std::shared_ptr<Entry> entry;
    };
    void remove(std::uint64_t id);

    std::mutex mutex_;
    std::vector<Item> items_;
    std::uint64_t next_id_ = 1;
    std::vector<Timing> timings_;
    std::shared_ptr<StopList*> self_;
};

// A thread that can be waited for with a deadline, as the stop list needs. Its body gets the thread's
// stop token. Dropping it asks it to stop and joins it.
class OwnedThread {
public:
    OwnedThread() = default;
    explicit OwnedThread(std::function<void(std::stop_token)> body);
    OwnedThread(OwnedThread&&) noexcept = default;
    OwnedThread& operator=(OwnedThread&& other) noexcept;
    ~OwnedThread();

    bool joinable() const { return thread_.joinable(); }
    void request_stop() { thread_.request_stop(); }
    std::stop_source stop_source() { return thread_.get_stop_source(); }
    // Waits until the body has returned or `deadline` has passed; joins it when it has returned.
    bool join_until(StopList::Clock::time_point deadline);
    void join();
    // An entry for the stop list that stops and joins this thread (which must outlive the entry).
    StopList::Entry stop_entry(std::string name);

private:
    struct Done {
        std::mutex mutex;
        std::condition_variable_any cv;
        bool done = false;
    };
    std::shared_ptr<Done> done_;
    std::jthread thread_;
};

} // namespace core
