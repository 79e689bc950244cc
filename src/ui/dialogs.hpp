#pragma once
// Every message box, question and dialog of the program goes through this interface: the Tk
// implementation shows real boxes, the recording fake answers for tests.
#include <string>

namespace ui {

enum class BoxKind { info, warning, error };

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // A standard message box; `parent` is a Tk window path, empty for the main window.
    virtual void message(BoxKind kind, const std::string& title, const std::string& text,
                         const std::string& parent = {}) = 0;
    // A yes/no question; true for yes.
    virtual bool ask_yes_no(const std::string& title, const std::string& text, const std::string& parent = {}) = 0;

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

} // namespace ui
