#pragma once
// A ProcessRunner that records every request and answers from a script, for tests of what runs
// commands (the network-drive mapping).
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process_runner.hpp"

namespace platform {

class FakeProcessRunner : public ProcessRunner {
public:
    RunResult run(const RunRequest& request, std::stop_token stop) override {
        std::function<void(const RunRequest&, std::stop_token)> hook;
        RunResult result;
        {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            hook = during;
            if (!results.empty()) {
                result = std::move(results.front());
                results.pop_front();
            } else {
                result = exited(0);
            }
        }
        if (hook) hook(request, stop);
        return result;
    }

    static RunResult exited(int status, std::string output = {}, std::string errors = {}) {
        RunResult r;
        r.end = RunResult::End::exited;
        r.status = status;
        r.output = std::move(output);
        r.errors = std::move(errors);
        return r;
    }
    static RunResult not_started(std::string error) {
        RunResult r;
        r.error = std::move(error);
        return r;
    }

    std::vector<std::vector<std::string>> argvs() {
        std::lock_guard lock(mutex);
        std::vector<std::vector<std::string>> out;
        for (const RunRequest& r : requests) out.push_back(r.argv);
        return out;
    }

    std::mutex mutex;
    std::vector<RunRequest> requests;
    // Results of the next runs, in order; when empty a run exits with status 0.
    std::deque<RunResult> results;
    // Runs inside every run, on the caller's thread (a test may block here).
    std::function<void(const RunRequest&, std::stop_token)> during;
};

} // namespace platform
