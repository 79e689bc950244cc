#pragma once
// The Tk host: the one Tcl interpreter with Tk, owned by the UI thread. Runtime text reaches Tcl only
// as separate words of a call or as list objects, never pasted into a script. This header does not
// include tcl.h or tk.h (they drag in X11 macros).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"

struct Tcl_Interp;
struct Tcl_Obj;

namespace ui {

class Poster;
class Window;

class TclError : public core::Error {
public:
    explicit TclError(const std::string& message) : core::Error(message, "TclError") {}
};

// A counted reference to a Tcl value.
class Obj {
public:
    Obj() = default;
    explicit Obj(Tcl_Obj* o); // takes its own reference
    Obj(const Obj& other);
    Obj(Obj&& other) noexcept;
    Obj& operator=(Obj other) noexcept;
    ~Obj();

    static Obj text(std::string_view utf8);
    static Obj integer(long long v);
    static Obj real(double v);
    static Obj list(const std::vector<Obj>& items);

    Tcl_Obj* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    std::string str() const; // as UTF-8
    std::vector<Obj> elements() const; // list elements (raises TclError for a malformed list)

private:
    Tcl_Obj* obj_ = nullptr;
};

// One word of a call: text, a number or a prepared value.
class Word {
public:
    Word(const char* s) : obj_(Obj::text(s)) {}
    Word(const std::string& s) : obj_(Obj::text(s)) {}
    Word(std::string_view s) : obj_(Obj::text(s)) {}
    Word(int v) : obj_(Obj::integer(v)) {}
    Word(long v) : obj_(Obj::integer(v)) {}
    Word(long long v) : obj_(Obj::integer(v)) {}
    Word(double v) : obj_(Obj::real(v)) {}
    Word(Obj o) : obj_(std::move(o)) {}
    const Obj& obj() const { return obj_; }

private:
    Obj obj_;
};

using Words = std::vector<Word>;

class Host;

// A script added to a window's binding for one event, calling a C++ function. It ends when this object
// is destroyed or reset: its script is taken out of the binding (the window's other scripts for the
// event stay) and its command is deleted, so nothing bound outlives the object that bound it. It also
// ends with the host.
class Binding {
public:
    Binding() = default;
    Binding(Binding&&) noexcept = default;
    Binding& operator=(Binding&& other) noexcept;
    ~Binding() { reset(); }
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    // Takes the script out of the binding and deletes the command (nothing when already ended).
    void reset() noexcept;
    bool active() const;

    struct State;

private:
    friend class Host;
    explicit Binding(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class Host {
public:
    // Creates the interpreter with Tk (the root window "."): raises TclError when Tk cannot start,
    // for example without a display. `app_name` gives the window class ("vellumry" -> "Vellumry").
    // `tk_started`, when given, runs as soon as Tk has started, before the host's own set-up (the
    // fonts among it): it may ask Tk and the windowing system about the screen, and work it starts on
    // threads of its own runs beside that set-up. (Threads started before Tk would slow it: its start
    // reads the X input method's tables a character at a time, and the C library locks each such read
    // once a process has a second thread.)
    static std::unique_ptr<Host> create(std::string_view app_name = "vellumry",
                                        const std::function<void(Host&)>& tk_started = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    Tcl_Interp* interp() const { return interp_; }

    // Calls a command with separate words; raises TclError on a Tcl error.
    Obj call(const Words& words);
    std::string str(const Words& words) { return call(words).str(); }
    // The same, ignoring any error (for clean-up that may meet a destroyed window).
    bool call_quietly(const Words& words) noexcept;
    // A list value, kept for later evaluation: a -command, an `after` or a binding script.
    static Obj script(const Words& words);

    // C++ commands. Each runs through one trampoline that catches every error, reports it on standard
    // error with its call stack and returns normally; a core::ExitRequest ends the run instead.
    using CommandFn = std::function<void(const std::vector<std::string>& args)>;
    using ValueCommandFn = std::function<std::string(const std::vector<std::string>& args)>;
    std::string add_command(CommandFn fn, std::string_view hint = "cb");
    std::string add_value_command(ValueCommandFn fn, std::string_view hint = "fn");
    // A command that ignores its arguments, for -command options and bindings.
    std::string add_action(std::function<void()> fn, std::string_view hint = "action");
    void remove_command(const std::string& name) noexcept;
    // Calls `fn` each time `event` happens to `widget` (for a top-level window also to the windows
    // inside it), with the values of the event `fields`: each a Tk percent field such as "%W", "%x" or
    // "%y" (anything else raises TclError). Added beside the window's other bindings for the event.
    [[nodiscard]] Binding bind(const std::string& widget, const std::string& event, CommandFn fn,
                               std::initializer_list<std::string_view> fields = {});
    // Runs `fn` the first time `event` happens to `widget` itself (not to one of its children); the
    // binding then ends by itself.
    [[nodiscard]] Binding on_event_once(const std::string& widget, const std::string& event, std::function<void()> fn);

    // Keeps `window` as long as its Tk window lives: the object is destroyed once its Tk window is
    // destroyed (and at the latest with the host). The one owner of windows that close themselves.
    template <class W>
    W& keep(std::unique_ptr<W> window) {
        W& kept = *window;
        keep_window(std::move(window));
        return kept;
    }

    // Global Tcl variables, for widgets' -textvariable and -listvariable.
    std::string new_variable(std::string_view hint, const Obj& initial);
    void set_variable(const std::string& name, const Obj& value);
    Obj get_variable(const std::string& name);
    void unset_variable(const std::string& name) noexcept;

    // The event loop: runs until the root window is gone or an exit has been requested.
    void main_loop();
    // Handles every pending event without waiting (tests and layout flushes).
    void update();
    // Handles one event, waiting for it when `wait`; false when nothing was handled.
    bool do_one_event(bool wait);
    bool root_alive() const;
    bool window_exists(const std::string& path);

    // An end of the run with a status: ends the run (end_run) and records the status.
    void request_exit(int status);
    std::optional<int> exit_status() const { return exit_status_; }
    // The end of the run: the boxes and dialogs waiting for an answer are closed first (as when
    // cancelled), so that their own code ends while the application still lives; then the root window
    // is destroyed and the loop ends. While such a box was open, the root window goes once the waits
    // have returned, at the event loop (main_loop). From then on no box opens (ending()).
    void end_run();
    bool ending() const { return ending_; }

    // A box or dialog waiting for an answer in a nested event loop. While it lives, an end of the run
    // calls `cancel` (words that end the wait as a cancel would) instead of destroying the root window
    // under it.
    class ModalWait {
    public:
        ModalWait(ModalWait&& other) noexcept : host_(std::exchange(other.host_, nullptr)), id_(other.id_) {}
        ModalWait& operator=(ModalWait&&) = delete;
        ~ModalWait();

    private:
        friend class Host;
        ModalWait(Host* host, std::uint64_t id) : host_(host), id_(id) {}
        Host* host_;
        std::uint64_t id_;
    };
    [[nodiscard]] ModalWait modal_wait(Words cancel);

    const std::shared_ptr<Poster>& poster() const { return poster_; }
    // The windowing system's handle of the display (on X11 the Display*).
    void* native_display() const;
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

private:
    Host() = default;
    std::string unique_name(std::string_view prefix, std::string_view hint);
    void install_basics();
    // Asks the windowing system at once for the names Tk would ask for one at a time.
    void ask_tks_atoms();
    // Holds the colours Tk's photos ask for by name at each new showing.
    void hold_photo_colours();
    void keep_window(std::unique_ptr<Window> window);

    struct Kept {
        std::unique_ptr<Window> window;
        Binding until_destroyed;
    };
    std::vector<Kept> kept_;

    Tcl_Interp* interp_ = nullptr;
    std::shared_ptr<Poster> poster_;
    std::thread::id ui_thread_;
    std::optional<int> exit_status_;
    bool ending_ = false;
    struct OpenWait {
        std::uint64_t id;
        Words cancel;
    };
    std::vector<OpenWait> open_waits_;
    // Cancels the open waits, innermost first, and again a moment later while any is still open.
    void cancel_open_waits();
    uint64_t counter_ = 0;
    // Expires with the host: what outlives it (a Binding) then has nothing left to undo.
    std::shared_ptr<Host*> self_ = std::make_shared<Host*>(this);
};

// The Tk path of the window `name` inside `master` (".name" inside the root ".").
std::string child_path(std::string_view master, std::string_view name);
// The Tk path of the window that holds `path` ("." for a top-level one).
std::string parent_path(std::string_view path);

// Reports an error that escaped a callback: its call stack on standard error.
void report_callback_error(std::string_view where, const std::exception_ptr& error);

} // namespace ui
