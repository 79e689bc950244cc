/*
 * Builds one text from a run's request and result: program and system error when nothing started,
 * else command line, status, time-out and trimmed standard error.
 */
#include "platform/process_runner.hpp"

#include <string_view>

namespace platform {

std::string describe_run(const RunRequest& request, const RunResult& result) {
    if (result.end == RunResult::End::not_started)
        return (request.argv.empty() ? std::string() : request.argv[0]) + ": " + result.error;
    std::string text;
    for (const std::string& word : request.argv) text += (text.empty() ? "" : " ") + word;
    text += " 結束代碼: " + std::to_string(result.status);
    if (result.end == RunResult::End::timed_out) {
        // The cast drops fractions: 1500 ms shows as 1.
        auto seconds = std::chrono::duration_cast<std::chrono::seconds>(request.timeout).count();
        text += " 逾時(" + std::to_string(seconds) + "秒)";
    }
    std::string_view errors = result.errors;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!errors.empty() && blank(errors.front())) errors.remove_prefix(1);
    while (!errors.empty() && blank(errors.back())) errors.remove_suffix(1);
    if (errors.empty()) return text;
    text += '\n';
    if (errors.size() <= max_shown_errors) return text.append(errors);
    // errors[cut] is the first byte left out, in range because the text is longer than the limit.
    // A three-byte character starting at 999 moves cut from 1000 to 999 and is dropped whole.
    size_t cut = max_shown_errors;
    // Back to the start of a character: UTF-8 continuation bytes are 10xxxxxx.
    while (cut > 0 && (static_cast<unsigned char>(errors[cut]) & 0xC0) == 0x80) --cut;
    return text.append(errors.substr(0, cut)) + "…";
}

} // namespace platform
