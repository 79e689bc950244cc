#include "ui/tk_dialogs.hpp"

#include "ui/host.hpp"

namespace ui {
namespace {
const char* icon_of(BoxKind kind) {
    switch (kind) {
    case BoxKind::info: return "info";
    case BoxKind::warning: return "warning";
    case BoxKind::error: return "error";
    }
    return "info";
}
} // namespace

void TkDialogs::message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) {
    Words words{"tk_messageBox", "-type", "ok", "-icon", icon_of(kind), "-title", title, "-message", text};
    if (!parent.empty()) {
        words.emplace_back("-parent");
        words.emplace_back(parent);
    }
    host_.call(words);
}

bool TkDialogs::ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) {
    Words words{"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", title, "-message", text};
    if (!parent.empty()) {
        words.emplace_back("-parent");
        words.emplace_back(parent);
    }
    return host_.call(words).str() == "yes";
}

} // namespace ui
