#pragma once
// Every message box, question and dialog of the program goes through this interface: the Tk
// implementation shows real boxes, the recording fake answers for tests.
#include <string>

namespace ui {

enum class BoxKind { info, warning, error };

// "info", "warning" or "error": the kind's name as Tk's boxes take it.
const char* box_kind_name(BoxKind kind);

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A standard message box; `parent` is a Tk window path, empty for the main window.
    virtual void message(BoxKind kind, const std::string& title, const std::string& text,
                         const std::string& parent = {}) = 0;
    // A yes/no question; true for yes.
    virtual bool ask_yes_no(const std::string& title, const std::string& text, const std::string& parent = {}) = 0;
    // A short notice that closes by itself after `timeout_ms`. Returns when the notice is gone.
    virtual void timed_message(const std::string& message, const std::string& title, BoxKind kind, int timeout_ms) = 0;
    // A one-line input dialog owned by `main_window`, its entry starting with `initial`; returns the
    // entry's text when the dialog has been closed, by its button or its close control.
    virtual std::string input_window(const std::string& main_window, const std::string& initial,
                                     const std::string& title, const std::string& input_info,
                                     const std::string& send_info) = 0;
    // The system's folder dialog (no title, start folder or owner: the main window owns it); the
    // chosen folder as the dialog returns it, empty when cancelled.
    virtual std::string choose_directory() = 0;
    // The system's dialog for one existing file (no title, file types, start folder or owner); the
    // chosen path, empty when cancelled.
    virtual std::string open_file() = 0;
    // The save dialog with `default_extension` (".txt") and no other option; the chosen name, empty
    // when cancelled.
    virtual std::string save_file(const std::string& default_extension) = 0;

    void info(const std::string& title, const std::string& text, const std::string& parent = {}) {
        message(BoxKind::info, title, text, parent);
    }
    void warning(const std::string& title, const std::string& text, const std::string& parent = {}) {
        message(BoxKind::warning, title, text, parent);
    }
    void error(const std::string& title, const std::string& text, const std::string& parent = {}) {
        message(BoxKind::error, title, text, parent);
    }
};

// Passes every call on to the dialogs that target() gives.
class ForwardingDialogs : public Dialogs {
public:
    void message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) override {
        target().message(kind, title, text, parent);
    }
    bool ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) override {
        return target().ask_yes_no(title, text, parent);
    }
    void timed_message(const std::string& message, const std::string& title, BoxKind kind, int timeout_ms) override {
        target().timed_message(message, title, kind, timeout_ms);
    }
    std::string input_window(const std::string& main_window, const std::string& initial, const std::string& title,
                             const std::string& input_info, const std::string& send_info) override {
        return target().input_window(main_window, initial, title, input_info, send_info);
    }
    std::string choose_directory() override { return target().choose_directory(); }
    std::string open_file() override { return target().open_file(); }
    std::string save_file(const std::string& default_extension) override {
        return target().save_file(default_extension);
    }

protected:
    virtual Dialogs& target() = 0;
};

} // namespace ui
