/*
 * Answers dialog calls without showing anything: each call is first appended to `calls`, then
 * handed to `during` if that is set, and only then is a reply taken from the front of its queue.
 * Because of that order, the hook can still queue the reply to the very call it is watching.
 */
#include "ui/fake_dialogs.hpp"

namespace ui {
namespace {
const char* kind_name(BoxKind k) {
    switch (k) {
    case BoxKind::info: return "info";
    case BoxKind::warning: return "warning";
    case BoxKind::error: return "error";
    }
    return "?";
}
} // namespace

void FakeDialogs::message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) {
    calls.push_back({kind_name(kind), title, text, parent});
    if (during) {
        // Growing the vector may move its elements, so a reference into `calls` could dangle while
        // the hook runs.
        Call copy = calls.back(); // `during` may add calls of its own
        during(copy);
    }
}

bool FakeDialogs::ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) {
    calls.push_back({"yes_no", title, text, parent});
    if (during) {
        Call copy = calls.back(); // `during` may add calls of its own
        during(copy);
    }
    // Each question uses up one answer, so a later question never sees it again.
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
}

void FakeDialogs::timed_message(const std::string& message, const std::string& title, const std::string& type,
                                int timeout_ms) {
    // The kind packs in type and timeout: "info" with 1500 gives "timed:info:1500".
    calls.push_back({"timed:" + type + ":" + std::to_string(timeout_ms), title, message, ""});
    if (during) {
        Call copy = calls.back();
        during(copy);
    }
}

std::string FakeDialogs::input_window(const std::string& main_window, const std::string& initial,
                                      const std::string& title, const std::string& input_info,
                                      const std::string& send_info) {
    calls.push_back({"input", title, input_info + "|" + send_info, main_window});
    if (during) {
        Call copy = calls.back();
        during(copy);
    }
    // Without a scripted input the entry's starting text comes back, as if the user had closed the
    // dialog unedited.
    if (inputs.empty()) return initial;
    std::string text = inputs.front();
    inputs.pop_front();
    return text;
}

} // namespace ui
