/*
 * Answers dialog calls from queues that a test fills, without showing a box. Every call is first
 * logged through record, which also runs the test's hook; a question takes its answer only after
 * that, so the hook can still queue the answer to the very question being asked. Used answers are
 * removed, and an empty queue gives a fixed fallback.
 */
#include "support/fake_dialogs.hpp"

namespace ui {
void FakeDialogs::record(Call call) {
    calls.push_back(call);
    // `during` gets its own copy: it may add calls of its own.
    if (during) during(call);
}

void FakeDialogs::message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) {
    record({box_kind_name(kind), title, text, parent});
}

bool FakeDialogs::ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) {
    record({"yes_no", title, text, parent});
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
}

void FakeDialogs::timed_message(const std::string& message, const std::string& title, BoxKind kind, int timeout_ms) {
    // The timeout is only recorded, not waited for: 20000 on an info box gives "timed:info:20000".
    record({std::string("timed:") + box_kind_name(kind) + ":" + std::to_string(timeout_ms), title, message, ""});
}

std::string FakeDialogs::input_window(const std::string& main_window, const std::string& initial,
                                      const std::string& title, const std::string& input_info,
                                      const std::string& send_info) {
    record({"input", title, input_info + "|" + send_info, main_window});
    // Only an empty queue falls back to the initial text; a queued empty string is returned as it
    // is.
    if (inputs.empty()) return initial;
    std::string text = inputs.front();
    inputs.pop_front();
    return text;
}

namespace {
std::string next_answer(std::deque<std::string>& answers) {
    if (answers.empty()) return {};
    // Moved out first, because pop_front destroys the element.
    std::string answer = std::move(answers.front());
    answers.pop_front();
    return answer;
}
} // namespace

std::string FakeDialogs::choose_directory() {
    record({"choose_directory", "", "", ""});
    return next_answer(directories);
}

std::string FakeDialogs::open_file() {
    record({"open_file", "", "", ""});
    return next_answer(open_files);
}

std::string FakeDialogs::save_file(const std::string& default_extension) {
    record({"save_file", "", default_extension, ""});
    return next_answer(save_files);
}

} // namespace ui
