#include "core/stop_list.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;

TEST(StopList, AsksEveryEntryThenJoinsThemLastOnesAfter) {
    core::StopList list;
    std::vector<std::string> order;
    std::mutex m;
    auto note = [&](std::string s) {
        std::lock_guard lock(m);
        order.push_back(std::move(s));
    };
    core::OwnedThread a([&](std::stop_token t) {
        while (!t.stop_requested()) std::this_thread::sleep_for(1ms);
    });
    auto ra = list.add({"a", [&] { note("ask a"); a.request_stop(); },
                        [&](auto deadline) { bool ok = a.join_until(deadline); note("join a"); return ok; }});
    auto rl = list.add({"console", [&] { note("ask console"); }, [&](auto) { note("join console"); return true; }, true});
    auto rb = list.add({"b", [&] { note("ask b"); }, [&](auto) { note("join b"); return true; }});
    EXPECT_TRUE(list.stop_all(1s).empty());
    EXPECT_EQ(order, (std::vector<std::string>{"ask a", "ask b", "join a", "join b", "ask console", "join console"}));
    EXPECT_FALSE(a.joinable());
}

TEST(StopList, NamesWhatDidNotEndInTimeAndDropsRemovedEntries) {
    core::StopList list;
    std::atomic<bool> release{false};
    core::OwnedThread stuck([&](std::stop_token) {
        while (!release) std::this_thread::sleep_for(1ms);
    });
    auto r1 = list.add(stuck.stop_entry("stuck"));
    bool removed_ran = false;
    {
        auto r2 = list.add({"gone", [&] { removed_ran = true; }, [&](auto) { return true; }});
    }
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(list.stop_all(50ms), std::vector<std::string>{"stuck"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_FALSE(removed_ran);
    release = true; // the thread ends; its owner joins it
}

TEST(StopList, EntriesAddedWhileStoppingAreStoppedToo) {
    core::StopList list;
    core::StopList::Registration later;
    bool later_asked = false;
    auto r = list.add({"first",
                       [&] { later = list.add({"later", [&] { later_asked = true; }, [](auto) { return true; }}); },
                       [](auto) { return true; }});
    EXPECT_TRUE(list.stop_all(1s).empty());
    EXPECT_TRUE(later_asked);
}

// A thread that answers its stop slowly shows in the timings, so that the end of the run can name it.
TEST(StopList, TellsHowLongEachEntryTookToEnd) {
    core::StopList list;
    auto quick = list.add({"quick", [] {}, [](auto) { return true; }});
    auto slow = list.add({"slow", [] {}, [](auto) {
                              std::this_thread::sleep_for(150ms);
                              return true;
                          }});
    EXPECT_TRUE(list.stop_all(1s).empty());
    std::vector<core::StopList::Timing> timings = list.last_timings();
    ASSERT_EQ(timings.size(), 2u);
    EXPECT_EQ(timings[0].name, "quick");
    EXPECT_EQ(timings[1].name, "slow");
    EXPECT_GE(timings[1].took, 150ms);
    EXPECT_LE(timings[0].took, timings[1].took);
}

// Every background thread waits on its stop token the same way (a condition variable that the stop
// request wakes). However the request meets the wait, the wait ends: the thread is waiting, and the
// request runs the wake-up while the woken thread already leaves its wait. A wake-up lost between
// them (as the C++ library's own semaphores lose it where the system gives it no futex) leaves the
// thread waiting for good, and this test to its time limit.
TEST(StopList, AThreadWaitingOnItsStopTokenEndsOnEveryRequest) {
    for (int round = 0; round < 250; ++round) {
        std::mutex mutex;
        std::condition_variable_any changed;
        bool waiting = false;
        bool woken = false;
        core::OwnedThread thread([&](std::stop_token stop) {
            std::unique_lock lock(mutex);
            waiting = true;
            changed.notify_all();
            woken = !changed.wait(lock, stop, [] { return false; });
        });
        {
            std::unique_lock lock(mutex);
            changed.wait(lock, [&] { return waiting; });
        }
        thread.request_stop();
        ASSERT_TRUE(thread.join_until(core::StopList::Clock::now() + 20s)) << "round " << round;
        ASSERT_TRUE(woken) << "round " << round;
    }
}
