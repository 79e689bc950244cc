// When schedules come due, and the scheduler's loop on a fake clock (it never really waits).
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "background/due.hpp"
#include "background/scheduler.hpp"
#include "support/capture_log.hpp"
#include "support/scoped_env.hpp"
#include "support/this_system.hpp"

using namespace background;
using namespace std::chrono_literals;
using SysTime = std::chrono::system_clock::time_point;
using Steady = FiredRecord::Clock::time_point;

namespace {

Task weekly(std::string book, int week, int hour, int minute) {
    Task t;
    t.book_name = std::move(book);
    t.type = 'A';
    t.week = week;
    t.hour = hour;
    t.minute = minute;
    return t;
}

Task once(std::string book, CivilMinute at) {
    Task t;
    t.book_name = std::move(book);
    t.type = 'B';
    t.at = at;
    return t;
}

LocalNow local(int y, int mo, int d, int h, int mi, int s, int weekday) { return {y, mo, d, h, mi, s, weekday}; }

// A wall-clock instant given in UTC, with milliseconds.
SysTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
    using namespace std::chrono;
    return sys_days(year_month_day(year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d)))) + hours(h) +
           minutes(mi) + seconds(s) + milliseconds(ms);
}

std::string hms(const LocalNow& n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", n.year, n.month, n.day, n.hour, n.minute, n.second);
    return buf;
}

// Runs schedule_main on a fake clock from `start` until the wall clock passes `end`, on this thread.
struct FakeRun {
    SysTime wall;
    Steady steady{};
    FiredRecord* fired = nullptr;
    FiredRecord own;
    // Called before each wait: may move the wall clock (a clock step) or make a pass late.
    std::function<void(FakeRun&)> before_wait;
    // Opened books with the local time of their pass, and every local second a pass read.
    std::vector<std::string> opened;
    std::vector<std::string> seconds;
    std::vector<std::chrono::nanoseconds> waits;
    std::function<LocalNow(std::time_t)> to_local = [](std::time_t t) { return local_now(t); };

    void run(const EntryList& list, SysTime start, SysTime end) {
        wall = start;
        std::stop_source stop;
        SchedulerHooks h;
        h.wall_now = [&] { return wall; };
        h.steady_now = [&] { return steady; };
        h.to_local = [&](std::time_t t) {
            LocalNow n = to_local(t);
            seconds.push_back(hms(n));
            return n;
        };
        h.wait = [&](std::chrono::nanoseconds d, std::stop_token) {
            waits.push_back(d);
            if (before_wait) before_wait(*this);
            wall += std::chrono::duration_cast<SysTime::duration>(d);
            steady += d;
            if (wall >= end) stop.request_stop();
        };
        h.post = [&](std::vector<std::string> books) {
            for (auto& b : books) opened.push_back(b + " " + seconds.back());
        };
        h.reload_zone = [] { ::tzset(); };
        EXPECT_TRUE(schedule_main(stop.get_token(), list, fired ? *fired : own, h));
    }
};

// The loop's tests read local times in Central European time, which has summer time (late April is
// two hours east of UTC). Windows' C library reads a zone only in the form "EET-2", and summer time in
// such a zone only by the rules of the United States: there the tests read a zone two hours east of
// UTC without summer time, and the test of the changes to and from summer time is Linux's alone.
constexpr const char* test_zone = testing_support::on_windows ? "EET-2" : "Europe/Berlin";

class SchedulerLoop : public ::testing::Test {
protected:
    void SetUp() override { ::tzset(); }
    void TearDown() override {
        env_.reset();
        ::tzset();
    }
    std::unique_ptr<testing_support::ScopedEnv> env_ =
        std::make_unique<testing_support::ScopedEnv>("TZ", std::string(test_zone));
};

} // namespace

TEST(ScheduleDue, AcrossMinuteEdgesWeekdaysAndPastEntries) {
    const Task monday9 = weekly("a", 1, 9, 0);
    const Task sunday = weekly("a", 7, 23, 59);
    const Task at = once("a", {2024, 4, 27, 14, 5});
    struct Case {
        const char* what;
        Task task;
        LocalNow now;
        bool due;
    };
    const std::vector<Case> cases = {
        {"second 0", monday9, local(2024, 4, 29, 9, 0, 0, 1), true},
        {"second 59", monday9, local(2024, 4, 29, 9, 0, 59, 1), true},
        {"the next minute", monday9, local(2024, 4, 29, 9, 1, 0, 1), false},
        {"the minute before", monday9, local(2024, 4, 29, 8, 59, 59, 1), false},
        {"another weekday", monday9, local(2024, 4, 30, 9, 0, 0, 2), false},
        {"Sunday is 7", sunday, local(2024, 4, 28, 23, 59, 30, 7), true},
        {"one-time at second 0", at, local(2024, 4, 27, 14, 5, 0, 6), true},
        {"one-time in a late pass", at, local(2024, 4, 27, 14, 5, 3, 6), true},
        {"one-time at second 59", at, local(2024, 4, 27, 14, 5, 59, 6), true},
        {"one-time a minute late", at, local(2024, 4, 27, 14, 6, 0, 6), false},
        {"one-time a year later", at, local(2025, 4, 27, 14, 5, 0, 7), false},
        {"one-time in the past", once("a", {2020, 1, 1, 0, 0}), local(2024, 4, 27, 14, 5, 0, 6), false},
    };
    FiredRecord record;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decide(c.task, c.now, record, Steady{}), c.due ? Decision::due : Decision::not_due);
    }
    // Week 0 and 8 never become tasks.
    EXPECT_FALSE(read_task("AutoOpen>[a]~[FORMAT-A=Week:0Hour:9Min:0]").task);
    EXPECT_FALSE(read_task("AutoOpen>[a]~[FORMAT-A=Week:8Hour:9Min:0]").task);
}

TEST(ScheduleDue, ABookOpensOncePerMinuteWhicheverEntriesNameIt) {
    testing_support::CaptureLog log;
    FiredRecord record;
    std::vector<Task> tasks = {weekly("a", 1, 9, 0), once("a", {2024, 4, 29, 9, 0}), weekly("b", 1, 9, 0),
                               once("a", {2024, 4, 29, 9, 0}), weekly("c", 1, 9, 1)};
    LocalNow now = local(2024, 4, 29, 9, 0, 12, 1);
    EXPECT_EQ(run_pass(tasks, now, record, Steady{}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tasks.size(), 3u) << "the fired one-time tasks leave the list";
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"執行 a (每週排程)", "執行 b (每週排程)"}));
    // A later pass in the same minute, and a restart (a new list, the same record) in that minute.
    now.second = 13;
    EXPECT_TRUE(run_pass(tasks, now, record, Steady{} + 1s).empty());
    std::vector<Task> restarted = {weekly("a", 1, 9, 0), weekly("b", 1, 9, 0)};
    now.second = 40;
    EXPECT_TRUE(run_pass(restarted, now, record, Steady{} + 28s).empty());
    EXPECT_EQ(decide(restarted[0], now, record, Steady{} + 28s), Decision::fired_already);
    // The next week, the same entry fires again.
    LocalNow next_week = local(2024, 5, 6, 9, 0, 0, 1);
    EXPECT_EQ(run_pass(restarted, next_week, record, Steady{} + std::chrono::hours(24 * 7)),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_LE(record.size(), 2u) << "old firings are forgotten";
}

TEST_F(SchedulerLoop, ASkippedHourNeverFiresAndARepeatedHourFiresOnce) {
    testing_support::CaptureLog log;
    // 31 March 2024: 02:00 CET becomes 03:00 CEST; 02:30 does not exist.
    FakeRun spring;
    spring.run({"AutoOpen>[w]~[FORMAT-A=Week:7Hour:2Min:30]", "AutoOpen>[o]~[FORMAT-B=2024-03-31 02:30]",
                "AutoOpen>[after]~[FORMAT-A=Week:7Hour:3Min:1]"},
               utc(2024, 3, 31, 0, 55, 0), utc(2024, 3, 31, 1, 5, 0));
    EXPECT_EQ(spring.opened, (std::vector<std::string>{"after 2024-03-31 03:01:00"}));
    // 27 October 2024: 03:00 CEST becomes 02:00 CET; 02:30 comes twice.
    FakeRun autumn;
    autumn.run({"AutoOpen>[w]~[FORMAT-A=Week:7Hour:2Min:30]", "AutoOpen>[o]~[FORMAT-B=2024-10-27 02:30]"},
               utc(2024, 10, 27, 0, 20, 0), utc(2024, 10, 27, 1, 40, 0));
    EXPECT_EQ(autumn.opened, (std::vector<std::string>{"w 2024-10-27 02:30:00", "o 2024-10-27 02:30:00"}));
}

TEST_F(SchedulerLoop, EverySecondIsReadOnceWithoutDrift) {
    testing_support::CaptureLog log;
    FakeRun r;
    r.run({}, utc(2024, 4, 29, 7, 0, 0, 300), utc(2024, 4, 29, 7, 3, 0));
    ASSERT_GE(r.seconds.size(), 179u);
    for (size_t i = 1; i < r.seconds.size(); ++i) ASSERT_NE(r.seconds[i], r.seconds[i - 1]) << i;
    EXPECT_EQ(r.seconds.front(), "2024-04-29 09:00:00");
    EXPECT_EQ(r.seconds.back(), "2024-04-29 09:02:59");
    EXPECT_EQ(r.seconds.size(), 180u) << "no second skipped";
    for (auto w : r.waits) EXPECT_LE(w, 1005ms);
    EXPECT_EQ(r.waits[0], 705ms) << "to just past the next second";
    EXPECT_EQ(r.waits[1], 1000ms);
    EXPECT_NE(log.out().find("\n[排程] 參數解析完畢。 開始監控排程..."), std::string::npos);
}

TEST_F(SchedulerLoop, ClockStepsNeverStallTheLoop) {
    testing_support::CaptureLog log;
    const EntryList list = {"AutoOpen>[a]~[FORMAT-A=Week:1Hour:10Min:30]", "AutoOpen>[b]~[FORMAT-A=Week:1Hour:11Min:10]"};
    struct Case {
        const char* what;
        SysTime step_at;          // when the wall clock jumps
        std::chrono::hours jump;  // by how much
        SysTime start, end;
        std::vector<std::string> opened;
    };
    const std::vector<Case> cases = {
        // Back an hour after a fired at 10:30: 10:30 comes again 45 minutes later and does not fire again.
        {"back an hour", utc(2024, 4, 29, 8, 45, 0), -1h, utc(2024, 4, 29, 8, 29, 0), utc(2024, 4, 29, 9, 15, 0),
         {"a 2024-04-29 10:30:00", "b 2024-04-29 11:10:00"}},
        // Forward an hour at 10:00: 10:30 never comes; 11:10 fires.
        {"forward an hour", utc(2024, 4, 29, 8, 0, 0), 1h, utc(2024, 4, 29, 7, 59, 0), utc(2024, 4, 29, 9, 15, 0),
         {"b 2024-04-29 11:10:00"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeRun r;
        bool stepped = false;
        r.before_wait = [&](FakeRun& run) {
            if (!stepped && run.wall >= c.step_at) {
                run.wall += c.jump;
                stepped = true;
            }
        };
        r.run(list, c.start, c.end);
        EXPECT_TRUE(stepped);
        EXPECT_EQ(r.opened, c.opened);
        for (auto w : r.waits) ASSERT_LE(w, 1005ms);
    }
}

TEST_F(SchedulerLoop, LatePassesRestartsFailedPassesAndUnusableLines) {
    testing_support::CaptureLog log;
    // A one-time entry whose second 0 no pass reads still fires in its minute, once.
    FakeRun late;
    late.before_wait = [](FakeRun& run) {
        if (run.wall >= utc(2024, 4, 27, 12, 4, 59) && run.wall < utc(2024, 4, 27, 12, 5, 0)) run.wall += 3s;
    };
    late.run({"AutoOpen>[o]~[FORMAT-B=2024-04-27 14:05]"}, utc(2024, 4, 27, 12, 4, 50), utc(2024, 4, 27, 12, 7, 0));
    EXPECT_EQ(late.opened, (std::vector<std::string>{"o 2024-04-27 14:05:03"}));

    // A restart within the minute: the new generation shares the record and does not open it again.
    FiredRecord shared;
    const EntryList list = {"AutoOpen>[a]~[FORMAT-A=Week:1Hour:9Min:0]", "AutoOpen>[b]~[FORMAT-B=2024-04-29 09:00]"};
    FakeRun first;
    first.fired = &shared;
    first.run(list, utc(2024, 4, 29, 6, 59, 58), utc(2024, 4, 29, 7, 0, 20));
    FakeRun second;
    second.fired = &shared;
    second.steady = first.steady;
    second.run(list, utc(2024, 4, 29, 7, 0, 21), utc(2024, 4, 29, 7, 1, 30));
    EXPECT_EQ(first.opened, (std::vector<std::string>{"a 2024-04-29 09:00:00", "b 2024-04-29 09:00:00"}));
    EXPECT_TRUE(second.opened.empty());

    // A pass that fails is reported and the next one goes on; lines that cannot be used are named once
    // each and skipped, and the others fire.
    FakeRun failing;
    int calls = 0;
    failing.to_local = [&](std::time_t t) {
        if (++calls == 2) throw std::runtime_error("時鐘壞了");
        return local_now(t);
    };
    failing.run({"AutoOpen>[bad]~[FORMAT-B=2024-02-30 10:00]", "garbage", "AutoOpen>[w]~[FORMAT-A=Week:9Hour:1Min:1]",
                 "AutoOpen>[a]~[FORMAT-A=Week:1Hour:9Min:3]"},
                utc(2024, 4, 29, 7, 2, 58), utc(2024, 4, 29, 7, 3, 5));
    EXPECT_EQ(failing.opened, (std::vector<std::string>{"a 2024-04-29 09:03:00"}));
    EXPECT_NE(log.out().find("警告: 排程未知原因重置時鐘壞了\n"), std::string::npos);
    auto err = testing_support::lines_of(log.err());
    ASSERT_EQ(err.size(), 3u) << log.err();
    EXPECT_NE(err[0].find("AutoOpen>[bad]~[FORMAT-B=2024-02-30 10:00]"), std::string::npos);
    EXPECT_NE(err[1].find("garbage"), std::string::npos);
    EXPECT_NE(err[2].find("Week:9"), std::string::npos);
}
