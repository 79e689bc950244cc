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
        // "info", "warning", "error", "yes_no", "timed:<type>:<timeout>", "input", "choose_directory",
        // "open_file", "save_file" (its text is the default extension)
        std::string kind;
        std::string title;
        std::string text;
        std::string parent;
    };

    void message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) override;
    bool ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) override;
    void timed_message(const std::string& message, const std::string& title, BoxKind kind, int timeout_ms) override;
    std::string input_window(const std::string& main_window, const std::string& initial, const std::string& title,
                             const std::string& input_info, const std::string& send_info) override;
    std::string choose_directory() override;
    std::string open_file() override;
    std::string save_file(const std::string& default_extension) override;

    std::vector<Call> calls;
    // Answers for the next questions, in order; when empty a question is answered "no".
    std::deque<bool> answers;
    // Texts for the next input dialogs, in order; when empty the dialog returns its initial text.
    std::deque<std::string> inputs;
    // Answers for the next folder, open and save dialogs, in order; when empty the dialog is cancelled.
    std::deque<std::string> directories;
    std::deque<std::string> open_files;
    std::deque<std::string> save_files;
    // Runs inside every call, as a real box would run events while it waits.
    std::function<void(const Call&)> during;

private:
    void record(Call call);
};

// Forwards to dialogs owned elsewhere (a test keeps its fake while the application owns this).
class DialogsRef : public ForwardingDialogs {
public:
    explicit DialogsRef(Dialogs& to) : to_(to) {}

protected:
    Dialogs& target() override { return to_; }

private:
    Dialogs& to_;
};

} // namespace ui
