#pragma once
#include "ui/dialogs.hpp"

namespace ui {

class Host;

// Dialogs shown with Tk's standard message boxes.
class TkDialogs : public Dialogs {
public:
    explicit TkDialogs(Host& host) : host_(host) {}
    void message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) override;
    bool ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) override;

private:
    Host& host_;
};

} // namespace ui
