#include "platform/end_signals.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/eventually.hpp"

namespace {

struct Seen {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return names;
    }
};

} // namespace

// SIGTERM and SIGHUP reach the callback on the watch's thread instead of ending the process; once the
// watch is gone the handling before it is back; after its stop entry they are taken and dropped.
TEST(EndSignalWatch, TheSignalsReachTheCallbackInsteadOfEndingTheProcess) {
    struct sigaction before{};
    ::sigaction(SIGTERM, nullptr, &before);
    Seen seen;
    {
        platform::EndSignalWatch watch([&](const std::string& name) {
            std::lock_guard lock(seen.mutex);
            seen.names.push_back(name);
        });
        ::raise(SIGTERM);
        ::raise(SIGHUP);
        ASSERT_TRUE(testing_support::eventually([&] { return seen.get().size() == 2; }));
        EXPECT_EQ(seen.get(), (std::vector<std::string>{"SIGTERM", "SIGHUP"}));
        core::StopList stops;
        auto registration = stops.add(watch.stop_entry());
        EXPECT_TRUE(stops.stop_all(std::chrono::seconds(1)).empty());
        ::raise(SIGTERM); // taken, and nobody is called any more
    }
    EXPECT_EQ(seen.get().size(), 2u);
    struct sigaction after{};
    ::sigaction(SIGTERM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(EndSignalWatch, ASignalIgnoredAtStartStaysIgnored) {
    struct sigaction ignore{};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before{};
    ::sigaction(SIGHUP, &ignore, &before);
    {
        platform::EndSignalWatch watch([](const std::string&) { ADD_FAILURE() << "an ignored signal came through"; });
        struct sigaction now{};
        ::sigaction(SIGHUP, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        ::raise(SIGHUP);
    }
    ::sigaction(SIGHUP, &before, nullptr);
}
