// Restarting the scheduler from several threads while passes run and a parse installs new lists.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "background/scheduler.hpp"
#include "config/auto_open_list.hpp"
#include "core/stop_list.hpp"
#include "support/capture_log.hpp"

using namespace background;
using namespace std::chrono_literals;

// While the threads race, the hooks only record which generation made each pass and which books it
// posted. The order of generations and the wholeness of lists are judged at the end, once the
// scheduler has been stopped.
TEST(SchedulerThreads, RestartsFromTwoThreadsKeepOneLiveGeneration) {
    testing_support::CaptureLog log;
    // The two lists share no book name, so a post that mixed them would match neither in the final
    // check.
    const std::vector<std::string> first = {"AutoOpen>[a]~[FORMAT-A=Week:1Hour:9Min:0]",
                                            "AutoOpen>[b]~[FORMAT-A=Week:1Hour:9Min:0]",
                                            "AutoOpen>[c]~[FORMAT-A=Week:1Hour:9Min:0]"};
    const std::vector<std::string> second = {"AutoOpen>[x]~[FORMAT-A=Week:1Hour:9Min:0]",
                                             "AutoOpen>[y]~[FORMAT-A=Week:1Hour:9Min:0]"};
    config::AutoOpenList list;
    list.install(first);

    // Guards the two vectors below, which scheduler threads fill through the hooks.
    std::mutex mutex;
    std::vector<int> pass_generations;
    std::vector<std::vector<std::string>> posts;
    std::atomic<int> generations{0};
    std::atomic<long> weeks{0};

    SchedulerHooks hooks = real_hooks([&](std::vector<std::string> books) {
        std::lock_guard lock(mutex);
        posts.push_back(std::move(books));
    });
    // Every reading of the clock is Monday 09:00 of a later week: each pass opens every book.
    const auto monday_nine = std::chrono::system_clock::from_time_t(1714381200); // 2024-04-29 09:00 UTC
    // The counter moves on with each reading, so no two passes share a minute and the rule of one
    // opening per book and minute never holds a book back.
    hooks.wall_now = [&] { return monday_nine + std::chrono::hours(24 * 7) * weeks.fetch_add(1); };
    hooks.to_local = [&](std::time_t t) {
        thread_local int generation = 0;
        // Zero means this thread has not passed yet. Numbers go out in the order of first passes,
        // so a generation stopped before its first pass takes none.
        if (!generation) generation = ++generations;
        {
            std::lock_guard lock(mutex);
            pass_generations.push_back(generation);
        }
        // The UTC fields of `t`.
        using namespace std::chrono;
        const auto at = system_clock::from_time_t(t);
        const auto midnight = floor<days>(at);
        const year_month_day date(midnight);
        // The remainder since midnight, 9 hours for each of these instants, is split into clock
        // fields. Staying in UTC keeps the result free of the machine's time zone.
        const hh_mm_ss<seconds> time(floor<seconds>(at - midnight));
        return LocalNow{int(date.year()), int(unsigned(date.month())), int(unsigned(date.day())),
                        int(time.hours().count()), int(time.minutes().count()), int(time.seconds().count()),
                        int(weekday(midnight).iso_encoding())};
    };
    auto real_wait = hooks.wait;
    // One millisecond in place of the requested wait gives many passes within the test, and
    // passing the token on still lets a stop cut it short.
    hooks.wait = [real_wait](std::chrono::nanoseconds, std::stop_token stop) { real_wait(1ms, stop); };

    core::StopList stops;
    // The hooks and the snapshot function refer to locals declared above, which therefore outlive
    // `threads`.
    ScheduleThreads threads([&] { return list.snapshot(); }, hooks, stops);
    threads.start();
    constexpr int restarts = 40;
    std::atomic<bool> go{false};
    auto restarter = [&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < restarts; ++i) {
            threads.restart();
            std::this_thread::sleep_for(1ms);
        }
    };
    std::thread r1(restarter), r2(restarter);
    std::thread parser([&] {
        while (!go) std::this_thread::yield();
        // 200 installs with 200us pauses take at least 40ms, as do 40 restarts with 1ms pauses, so
        // the two overlap.
        for (int i = 0; i < 200; ++i) {
            list.install(i % 2 ? first : second);
            std::this_thread::sleep_for(200us);
        }
    });
    go = true;
    r1.join();
    r2.join();
    parser.join();
    // Leaves the last generation time for some passes after the final restart.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(threads.running());
    // The first start plus 40 restarts from each of two threads makes 81: no restart is lost or
    // merged with another.
    EXPECT_EQ(threads.started(), 1u + 2 * restarts);
    EXPECT_TRUE(stops.stop_all(1s).empty()) << "the end of the run stops and joins the scheduler";
    threads.restart(); // after the end of the run: nothing
    EXPECT_EQ(threads.started(), 1u + 2 * restarts);

    std::lock_guard lock(mutex);
    // An old generation never passes again once a new one has started.
    for (size_t i = 1; i < pass_generations.size(); ++i) ASSERT_LE(pass_generations[i - 1], pass_generations[i]);
    ASSERT_FALSE(posts.empty());
    for (const auto& books : posts) {
        bool whole = books == std::vector<std::string>{"a", "b", "c"} || books == std::vector<std::string>{"x", "y"};
        ASSERT_TRUE(whole) << "each pass opens one whole list, in its order";
    }
}

// The generation's wait is an hour long here: only the stop request can end it, so a stop list that
// joins within its generous budget shows that the wait ended on the request.
TEST(SchedulerThreads, TheStopListEndsTheRunningGenerationAtOnce) {
    testing_support::CaptureLog log;
    core::StopList stops;
    config::AutoOpenList list;
    std::mutex mutex;
    std::condition_variable changed;
    int waits_begun = 0;
    std::vector<bool> ended_on_stop;
    SchedulerHooks hooks = real_hooks([](std::vector<std::string>) {});
    auto real_wait = hooks.wait;
    hooks.wait = [&, real_wait](std::chrono::nanoseconds, std::stop_token stop) {
        {
            // Held only for the count: keeping it through the hour's wait would block the test's
            // own look at `waits_begun`.
            std::lock_guard lock(mutex);
            ++waits_begun;
        }
        changed.notify_all();
        real_wait(1h, stop);
        std::lock_guard lock(mutex);
        // Read after the wait returns, this tells an end by request from an end by time.
        ended_on_stop.push_back(stop.stop_requested());
    };
    ScheduleThreads threads([&] { return list.snapshot(); }, hooks, stops);
    threads.start();
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a wait that began before this line, when the notification has
        // already gone by.
        ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return waits_begun == 1; })) << "in its wait";
    }
    EXPECT_TRUE(stops.stop_all(30s).empty()) << "the wait ends on the stop request";
    {
        std::lock_guard lock(mutex);
        // Exactly one entry: the generation waited once and did not go round again after the
        // request.
        EXPECT_EQ(ended_on_stop, std::vector<bool>{true});
    }
    // After the end of the run a restart starts nothing.
    threads.restart();
    EXPECT_EQ(threads.started(), 1u);
}
