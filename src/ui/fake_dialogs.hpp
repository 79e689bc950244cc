#pragma once
// A Dialogs that records every call and answers questions from a script, for tests.
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "ui/dialogs.hpp"

namespace ui {

class FakeDialogs : public Dialogs {
public:
    struct Call {
        std::string kind; // "info", "warning", "error", "yes_no"
        std::string title;
        std::string text;
        std::string parent;
    };

    void message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) override;
    bool ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) override;

    std::vector<Call> calls;
    // Answers for the next questions, in order; when empty a question is answered "no".
    std::deque<bool> answers;
    // Runs inside every call, as a real box would run events while it waits.
    std::function<void(const Call&)> during;
};

// Forwards to dialogs owned elsewhere (a test keeps its fake while the application owns this).
class DialogsRef : public Dialogs {
public:
    explicit DialogsRef(Dialogs& to) : to_(to) {}
    void message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) override {
        to_.message(kind, title, text, parent);
    }
    bool ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) override {
        return to_.ask_yes_no(title, text, parent);
    }

private:
    Dialogs& to_;
};

} // namespace ui
