/*
 * Declares the Tk version of the Dialogs interface, whose calls all return at once, showing
 * nothing, when the host is already ending.
 */
#pragma once
#include "ui/dialogs.hpp"

namespace ui {

class Host;

// Dialogs shown with Tk's standard message boxes.
class TkDialogs : public Dialogs {
public:
    explicit TkDialogs(Host& host) : host_(host) {}
    void message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) override;
    // False also when the run ends before or during the question.
    bool ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) override;
    void timed_message(const std::string& message, const std::string& title, BoxKind kind, int timeout_ms) override;
    // Returns `initial` unchanged when the run ends first.
    std::string input_window(const std::string& main_window, const std::string& initial, const std::string& title,
                             const std::string& input_info, const std::string& send_info) override;
    std::string choose_directory() override;
    std::string open_file() override;
    std::string save_file(const std::string& default_extension) override;

private:
    // Held by reference: the host must outlive this object.
    Host& host_;
};

} // namespace ui
