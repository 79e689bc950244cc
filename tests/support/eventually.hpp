#pragma once
// Waiting in tests for something another thread or process brings about.
#include <chrono>
#include <thread>

namespace testing_support {

// Waits until `condition` holds, at most `limit`; whether it holds at the end.
template <class F>
bool eventually(F condition, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

} // namespace testing_support
