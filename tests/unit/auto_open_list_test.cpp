#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/capture_log.hpp"
#include "support/config_fixture.hpp"

// A reader on another thread (the scheduler) copies auto_open_list while parses run on this thread:
// every copy is empty or one whole list, never a list being filled. Run under ThreadSanitizer.
TEST(AutoOpenListThreads, CopiesAreEmptyOrWhole) {
    testing_support::ConfigFixture f;
    constexpr int schedules = 300;
    std::string file;
    for (int i = 0; i < schedules; ++i) {
        file += "AutoOpen>[book " + std::to_string(i) + "]~[FORMAT-B=2030-01-01 10:00]\n";
        file += "Add>{book " + std::to_string(i) + "}~{C:/b.exe}\n";
    }
    f.write(file);
    testing_support::CaptureLog quiet;

    std::atomic<bool> stop{false};
    std::atomic<int> whole{0}, empty{0}, broken{0};
    std::thread reader([&] {
        while (!stop.load()) {
            auto copy = f.auto_open_list.copy();
            if (copy.empty()) {
                ++empty;
                continue;
            }
            bool ok = copy.size() == schedules;
            for (int i = 0; ok && i < schedules; ++i)
                ok = copy[static_cast<size_t>(i)] ==
                     "AutoOpen>[book " + std::to_string(i) + "]~[FORMAT-B=2030-01-01 10:00]";
            ++(ok ? whole : broken);
        }
    });
    for (int parse = 0; parse < 40; ++parse) ASSERT_EQ(f.reader.config_parser(true), shell::ParseEnd::completed);
    stop = true;
    reader.join();
    EXPECT_EQ(broken.load(), 0);
    EXPECT_GT(whole.load() + empty.load(), 0);
    EXPECT_EQ(f.auto_open_list.copy().size(), static_cast<size_t>(schedules));
}
