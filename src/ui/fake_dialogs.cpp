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
    if (answers.empty()) return false;
    bool answer = answers.front();
    answers.pop_front();
    return answer;
}

} // namespace ui
