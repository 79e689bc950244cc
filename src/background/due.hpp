#pragma once
// When a task comes due: a pure decision from the task, the local time of the pass and the record of
// what has fired. The fired record is one for the whole run, shared by every scheduler thread: a book
// opens at most once in a local minute, whichever entries name it, across restarts and across an
// hour that a change from summer time repeats.
#include <chrono>
#include <cstddef>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "background/entry.hpp"

namespace background {

// The local wall-clock time of one pass.
struct LocalNow {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    int iso_weekday = 1; // Monday 1 to Sunday 7
};
// The local time of `t`.
LocalNow local_now(std::time_t t);

// True when the task's time is the minute of `now` (any second of it).
bool matches(const Task& task, const LocalNow& now);

class FiredRecord {
public:
    using Clock = std::chrono::steady_clock;
    // How long a firing is remembered, in elapsed time: more than the hour a clock change repeats.
    static constexpr std::chrono::minutes keep{61};

    // True when `book` fired in the local minute of `now` within the last `keep`.
    bool fired(const std::string& book, const LocalNow& now, Clock::time_point at) const;
    // Records that `book` fires in the local minute of `now`; false (nothing recorded) when it has
    // fired in that minute already. Forgets what is older than `keep` on the way.
    bool record(const std::string& book, const LocalNow& now, Clock::time_point at);
    size_t size() const;

private:
    static std::string key(const std::string& book, const LocalNow& now);
    void purge(Clock::time_point at);

    mutable std::mutex mutex_;
    std::unordered_map<std::string, Clock::time_point> when_;
    std::deque<std::pair<Clock::time_point, std::string>> order_;
};

enum class Decision { not_due, due, fired_already };
Decision decide(const Task& task, const LocalNow& now, const FiredRecord& record, FiredRecord::Clock::time_point at);

} // namespace background
