/*
 * Breaks a clock reading into local fields, compares them with a task to the minute and looks the
 * book up in the record of firings. decide only reads that record, so a due answer reserves
 * nothing: record does its check and its entry under one lock, and of several threads only the one
 * that gets true has claimed the minute.
 */
#include "background/due.hpp"

#include "platform/platform.hpp"

namespace background {

LocalNow local_now(std::time_t t) {
    std::tm tm = platform::local_time(t);
    LocalNow n;
    n.year = tm.tm_year + 1900;
    n.month = tm.tm_mon + 1;
    n.day = tm.tm_mday;
    n.hour = tm.tm_hour;
    n.minute = tm.tm_min;
    n.second = tm.tm_sec;
    n.iso_weekday = tm.tm_wday == 0 ? 7 : tm.tm_wday;
    return n;
}

bool matches(const Task& task, const LocalNow& now) {
    if (task.type == 'A') return now.iso_weekday == task.week && now.hour == task.hour && now.minute == task.minute;
    const CivilMinute& t = task.at;
    return now.minute == t.minute && now.hour == t.hour && now.day == t.day && now.month == t.month &&
           now.year == t.year;
}

std::string FiredRecord::key(const std::string& book, const LocalNow& now) {
    std::string k = book;
    k += '\0';
    // The space after each number keeps January 11 ("1 11 ") apart from November 1 ("11 1 ").
    for (int v : {now.year, now.month, now.day, now.hour, now.minute}) {
        k += std::to_string(v);
        k += ' ';
    }
    return k;
}

bool FiredRecord::fired(const std::string& book, const LocalNow& now, Clock::time_point at) const {
    std::lock_guard lock(mutex_);
    auto it = when_.find(key(book, now));
    return it != when_.end() && at - it->second < keep;
}

bool FiredRecord::record(const std::string& book, const LocalNow& now, Clock::time_point at) {
    std::string k = key(book, now);
    std::lock_guard lock(mutex_);
    purge(at);
    auto [it, added] = when_.try_emplace(k, at);
    if (!added) {
        // An expired entry can outlast purge when a later time stands before it in order_; it is
        // renewed here.
        if (at - it->second < keep) return false;
        it->second = at;
    }
    order_.emplace_back(at, std::move(k));
    return true;
}

size_t FiredRecord::size() const {
    std::lock_guard lock(mutex_);
    return when_.size();
}

// The caller must hold mutex_.
void FiredRecord::purge(Clock::time_point at) {
    while (!order_.empty() && at - order_.front().first >= keep) {
        auto it = when_.find(order_.front().second);
        // The times differ when the entry was renewed after this item was queued; the newer firing
        // must stay.
        if (it != when_.end() && it->second == order_.front().first) when_.erase(it);
        order_.pop_front();
    }
}

Decision decide(const Task& task, const LocalNow& now, const FiredRecord& record, FiredRecord::Clock::time_point at) {
    if (!matches(task, now)) return Decision::not_due;
    return record.fired(task.book_name, now, at) ? Decision::fired_already : Decision::due;
}

} // namespace background
