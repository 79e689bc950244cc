#include "support/fake_launcher.hpp"

namespace platform {

LaunchResult FakeLauncher::record(Kind kind, const std::string& target) {
    calls.push_back({kind, target});
    if (during) {
        Call copy = calls.back(); // `during` may add calls of its own
        during(copy);
    }
    if (results.empty()) return LaunchResult::success();
    LaunchResult result = std::move(results.front());
    results.pop_front();
    return result;
}

} // namespace platform
