#pragma once
// The C++ side of a window (a top-level window, or any widget that carries an object of its own). The
// Tk commands, bindings, timers and variables a window makes belong to it and end with it; the object
// ends with its Tk window too, so nothing it registered can run on a freed object.
//
// Who owns a window is said by how it is made: an object that lives as long as its Tk window is kept by
// the host (Host::keep), which destroys the object once the Tk window is destroyed; an object owned by
// another object (a unique_ptr member) destroys its Tk window when it goes. A flow that resumes after a
// box or a nested wait holds life() and stops when it has expired: the window may have gone meanwhile.
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ui/host.hpp"

namespace ui {

// Gives the window at `path` the input focus, as after a box it raised (nothing when it is gone).
void focus_force(Host& host, const std::string& path);

class Window {
public:
    Window(Host& host, std::string path);
    // A path for a new top-level window: `prefix` (".settings") and a number no window of the run
    // had. On the UI thread.
    static std::string new_path(std::string_view prefix);
    // Ends every command, binding, timer and variable of the window, then destroys its Tk window
    // when that is still there.
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    const std::string& path() const { return path_; }
    Host& host() const { return host_; }
    // The path of the window `name` inside this one.
    std::string child(std::string_view name) const { return child_path(path_, name); }

    // A script calling `fn`, for a -command option or a protocol handler.
    Obj command(std::function<void()> fn);
    // Calls `fn` with the event `fields` each time `event` happens to `widget` (this window or one
    // inside it); see Host::bind.
    void bind(const std::string& widget, const std::string& event, Host::CommandFn fn,
              std::initializer_list<std::string_view> fields = {});
    // Runs `fn` once after `ms` milliseconds, unless the window has ended by then.
    void after(int ms, std::function<void()> fn);
    // A global variable of the window's (for -textvariable), unset when the window ends.
    std::string variable(std::string_view hint, const Obj& initial);
    // Gives the window the input focus, as after a box it raised.
    void focus_force();
    // Expires when the window's object ends.
    std::weak_ptr<const bool> life() const { return life_; }

    // Runs `box` (a box, a dialog, anything that waits in the event loop) and tells whether the window
    // outlived it: events run while it waits, and one of them may end the window and this object (its
    // close button, the end of the run). For a box with an answer, the answer, or nothing when the
    // window is gone. Either way a flow whose window is gone must return at once, touching nothing of
    // the object.
    template <class Box>
    [[nodiscard]] auto survives(Box&& box) {
        std::weak_ptr<const bool> life = life_;
        if constexpr (std::is_void_v<std::invoke_result_t<Box>>) {
            box();
            return !life.expired();
        } else {
            auto answer = box();
            return life.expired() ? std::nullopt : std::optional<decltype(answer)>(std::move(answer));
        }
    }

private:
    Host& host_;
    std::string path_;
    std::vector<std::string> commands_;
    std::vector<Binding> bindings_;
    std::vector<std::string> timers_;
    std::vector<std::string> variables_;
    std::shared_ptr<const bool> life_ = std::make_shared<const bool>(true);
};

} // namespace ui
