#include "platform/process_runner.hpp"

namespace platform {

std::string describe_run(const RunRequest& request, const RunResult& result) {
    if (result.end == RunResult::End::not_started)
        return (request.argv.empty() ? std::string() : request.argv[0]) + ": " + result.error;
    std::string text;
    for (const std::string& word : request.argv) text += (text.empty() ? "" : " ") + word;
    text += " 結束代碼: " + std::to_string(result.status);
    if (result.end == RunResult::End::timed_out) {
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count();
        text += " 逾時(" + std::to_string(seconds) + "秒)";
    }
    return text;
}

} // namespace platform
