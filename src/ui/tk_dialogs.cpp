#include "ui/tk_dialogs.hpp"

#include "ui/host.hpp"
#include "ui/kvtkextra.hpp"

namespace ui {
namespace {
// Lets windows waiting to be mapped appear before a box: without a window manager a window mapped
// later would cover the box (a main window still being built, say), and the box could not be answered.
void settle_windows(Host& host) { host.call_quietly({"update", "idletasks"}); }

// What ends the wait of the standard boxes as their cancel would: the variable Tk's own boxes wait on
// (X11), and the system's boxes themselves where the system draws them (Windows).
Words message_box_cancel(const char* answer) { return {"::vellumry::cancel_standard_box", "::tk::Priv(button)", answer}; }
Words file_dialog_cancel() { return {"::vellumry::cancel_standard_box", "::tk::Priv(selectFilePath)", ""}; }

} // namespace

void TkDialogs::message(BoxKind kind, const std::string& title, const std::string& text, const std::string& parent) {
    // The run is ending: no box waits for an answer any more.
    if (host_.ending()) return;
    Words words{"tk_messageBox", "-type", "ok", "-icon", box_kind_name(kind), "-title", title, "-message", text};
    if (!parent.empty()) {
        words.emplace_back("-parent");
        words.emplace_back(parent);
    }
    settle_windows(host_);
    Host::ModalWait wait = host_.modal_wait(message_box_cancel("ok"));
    host_.call(words);
}

bool TkDialogs::ask_yes_no(const std::string& title, const std::string& text, const std::string& parent) {
    if (host_.ending()) return false;
    Words words{"tk_messageBox", "-type", "yesno", "-icon", "question", "-title", title, "-message", text};
    if (!parent.empty()) {
        words.emplace_back("-parent");
        words.emplace_back(parent);
    }
    settle_windows(host_);
    Host::ModalWait wait = host_.modal_wait(message_box_cancel("no"));
    std::string answer = host_.call(words).str();
    return answer == "yes" && !host_.ending();
}

void TkDialogs::timed_message(const std::string& message, const std::string& title, BoxKind kind, int timeout_ms) {
    if (host_.ending()) return;
    settle_windows(host_);
    Host::ModalWait wait = host_.modal_wait(message_box_cancel("ok"));
    kvtk_message_with_timeout(host_, message, title, box_kind_name(kind), timeout_ms);
}

std::string TkDialogs::input_window(const std::string& main_window, const std::string& initial,
                                    const std::string& title, const std::string& input_info,
                                    const std::string& send_info) {
    if (host_.ending()) return initial;
    std::string variable = host_.new_variable("input", Obj::text(initial));
    kvtk_input_window(host_, main_window, variable, title, input_info, send_info);
    std::string text = host_.get_variable(variable).str();
    host_.unset_variable(variable);
    // Closed by the end of the run: nothing the user typed is taken as sent.
    return host_.ending() ? initial : text;
}

std::string TkDialogs::choose_directory() {
    if (host_.ending()) return {};
    settle_windows(host_);
    Host::ModalWait wait = host_.modal_wait(file_dialog_cancel());
    std::string chosen = host_.call({"tk_chooseDirectory"}).str();
    return host_.ending() ? std::string() : chosen;
}

std::string TkDialogs::open_file() {
    if (host_.ending()) return {};
    settle_windows(host_);
    Host::ModalWait wait = host_.modal_wait(file_dialog_cancel());
    std::string chosen = host_.call({"tk_getOpenFile"}).str();
    return host_.ending() ? std::string() : chosen;
}

std::string TkDialogs::save_file(const std::string& default_extension) {
    if (host_.ending()) return {};
    settle_windows(host_);
    Host::ModalWait wait = host_.modal_wait(file_dialog_cancel());
    std::string chosen = host_.call({"tk_getSaveFile", "-defaultextension", default_extension}).str();
    return host_.ending() ? std::string() : chosen;
}

} // namespace ui
