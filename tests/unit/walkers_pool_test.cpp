#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "walkers/pool.hpp"

using walkers::Pool;

TEST(WalkerPool, ThreadsStartWithTheFirstTaskNotWithThePool) {
    Pool pool(3);
    EXPECT_FALSE(pool.started());
    EXPECT_EQ(pool.size(), 3u);
    std::promise<void> ran;
    pool.submit([&ran] { ran.set_value(); });
    EXPECT_TRUE(pool.started());
    EXPECT_EQ(pool.size(), 3u);
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // Starting again changes nothing.
    pool.start();
    EXPECT_EQ(pool.size(), 3u);
}

TEST(WalkerPool, APoolNeverStartedEndsAtOnceAndStartsNothingOnceStopped) {
    {
        Pool unused(2);
        EXPECT_TRUE(unused.join_until(Pool::Clock::now()));
    }
    Pool pool(2);
    pool.request_stop();
    // A task given after the stop is dropped (its destructor runs) and no thread starts for it.
    auto token = std::make_shared<int>(1);
    std::weak_ptr<int> watch = token;
    pool.submit([token = std::move(token)] {});
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(pool.started());
    EXPECT_TRUE(pool.join_until(Pool::Clock::now()));
}
