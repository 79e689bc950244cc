/*
 * Records what a window registers with the host (Tk commands, timers, variables and bindings) so
 * that the destructor can end it. The factories append to these lists, and a timer takes itself
 * out again when it fires. The destructor still calls the host, so the host must outlive the
 * window.
 */
#include "ui/window.hpp"

#include <algorithm>

namespace ui {

Window::Window(Host& host, std::string path) : host_(host), path_(std::move(path)) {}

std::string Window::new_path(std::string_view prefix) {
    static int last = 0;
    // One counter serves every prefix: .settings1 may be followed by .fcache2.
    return std::string(prefix) + std::to_string(++last);
}

Window::~Window() {
    // Goes first, so that a holder of life() sees the window as ended while the calls below run.
    life_.reset();
    bindings_.clear();
    for (const std::string& timer : timers_) host_.call_quietly({"after", "cancel", timer});
    for (const std::string& name : commands_) host_.remove_command(name);
    for (const std::string& name : variables_) host_.unset_variable(name);
    if (host_.window_exists(path_)) host_.call_quietly({"destroy", path_});
}

Obj Window::command(std::function<void()> fn) {
    commands_.push_back(host_.add_action(std::move(fn), "window"));
    return Host::script({commands_.back()});
}

void Window::bind(const std::string& widget, const std::string& event, Host::CommandFn fn,
                  std::initializer_list<std::string_view> fields) {
    bindings_.push_back(host_.bind(widget, event, std::move(fn), fields));
}

void Window::after(int ms, std::function<void()> fn) {
    // The command forgets its timer and itself once it has run.
    auto name = std::make_shared<std::string>();
    // Shared with the lambda because both names are known only after it has been made.
    auto timer = std::make_shared<std::string>();
    *name = host_.add_action(
        [this, name, timer, fn = std::move(fn)] {
            std::erase(timers_, *timer);
            std::erase(commands_, *name);
            host_.remove_command(*name);
            // Last, because fn may end the window and the lines above use its members.
            fn();
        },
        "timer");
    commands_.push_back(*name);
    *timer = host_.str({"after", ms, Host::script({*name})});
    timers_.push_back(*timer);
}

std::string Window::variable(std::string_view hint, const Obj& initial) {
    variables_.push_back(host_.new_variable(hint, initial));
    return variables_.back();
}

void focus_force(Host& host, const std::string& path) { host.call_quietly({"focus", "-force", path}); }

void Window::focus_force() { ui::focus_force(host_, path_); }

} // namespace ui
