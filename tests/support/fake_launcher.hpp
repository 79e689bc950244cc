#pragma once
// A Launcher that records every call and answers from a script, for tests of the features above it.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/launcher.hpp"

namespace platform {

class FakeLauncher : public Launcher {
public:
    enum class Kind { open_path, open_url, start_program };
    struct Call {
        Kind kind;
        std::string target; // the path or address exactly as the caller gave it
        bool operator==(const Call&) const = default;
    };

    LaunchResult open_path(const std::string& path) override { return record(Kind::open_path, path); }
    LaunchResult open_url(const std::string& url) override { return record(Kind::open_url, url); }
    LaunchResult start_program(const std::string& path) override { return record(Kind::start_program, path); }

    std::vector<Call> calls;
    // Results of the next calls, in order; when empty a call succeeds.
    std::deque<LaunchResult> results;
    // Runs inside every call, before its result is taken (a test may open something nested from here).
    std::function<void(const Call&)> during;

private:
    LaunchResult record(Kind kind, const std::string& target);
};

} // namespace platform
