#include "ui/host.hpp"

#include <tcl.h>
#include <tk.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <mutex>

#include "core/log.hpp"
#include "platform/atoms.hpp"
#include "platform/platform.hpp"
#include "platform/screen_colours.hpp"
#include "platform/system_boxes.hpp"
#include "ui/font.hpp"
#include "ui/poster.hpp"
#include "ui/window.hpp"

namespace ui {
namespace {

Tcl_Encoding utf8_encoding() {
    static Tcl_Encoding enc = [] {
        Tcl_FindExecutable(nullptr);
        return Tcl_GetEncoding(nullptr, "utf-8");
    }();
    return enc;
}

std::string to_utf8(Tcl_Obj* o) {
    int len = 0;
    const char* s = Tcl_GetStringFromObj(o, &len);
    Tcl_DString ds;
    Tcl_UtfToExternalDString(utf8_encoding(), s, len, &ds);
    std::string out(Tcl_DStringValue(&ds), static_cast<size_t>(Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return out;
}

std::string error_text(Tcl_Interp* interp) {
    std::string message = to_utf8(Tcl_GetObjResult(interp));
    return message;
}

// What a C++ command holds: its function and the host it belongs to.
struct CommandData {
    Host* host;
    std::string name;
    Host::CommandFn fn;
    Host::ValueCommandFn value_fn;
};

int trampoline(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* data = static_cast<CommandData*>(cd);
    // Keep the data alive even if the command deletes itself while it runs.
    Tcl_Preserve(cd);
    std::vector<std::string> args;
    args.reserve(static_cast<size_t>(objc > 0 ? objc - 1 : 0));
    for (int i = 1; i < objc; ++i) args.push_back(to_utf8(objv[i]));
    try {
        if (data->value_fn) {
            Obj result = Obj::text(data->value_fn(args));
            Tcl_SetObjResult(interp, result.get());
        } else {
            data->fn(args);
            Tcl_ResetResult(interp);
        }
    } catch (const core::ExitRequest& request) {
        data->host->request_exit(request.status);
    } catch (...) {
        report_callback_error(data->name, std::current_exception());
        Tcl_ResetResult(interp);
    }
    Tcl_Release(cd);
    return TCL_OK;
}

void free_command_data(char* cd) { delete reinterpret_cast<CommandData*>(cd); }

void delete_command_data(ClientData cd) { Tcl_EventuallyFree(cd, free_command_data); }

// Tcl's own `exit` would call exit() and skip every C++ destructor.
int exit_command(ClientData cd, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    int status = 0;
    if (objc > 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "?returnCode?");
        return TCL_ERROR;
    }
    if (objc == 2 && Tcl_GetIntFromObj(interp, objv[1], &status) != TCL_OK) return TCL_ERROR;
    static_cast<Host*>(cd)->request_exit(status);
    return TCL_OK;
}

// Background errors (errors of callbacks run by the event loop) go to standard error; Tk's default
// handler would open a modal dialog.
int background_error_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    std::string report = "Error in a callback of the event loop:\n";
    if (objc >= 3) {
        Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
        Tcl_IncrRefCount(key);
        Tcl_Obj* info = nullptr;
        if (Tcl_DictObjGet(interp, objv[2], key, &info) == TCL_OK && info) report += to_utf8(info);
        else report += to_utf8(objv[1]);
        Tcl_DecrRefCount(key);
    } else if (objc >= 2) {
        report += to_utf8(objv[1]);
    }
    core::log::err(report);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Ends the wait of a standard box or dialog as its cancel would: the variable Tk's own boxes wait on
// takes the cancel's answer, and the boxes the system draws itself (Windows) end.
int cancel_standard_box_command(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 3) {
        Tcl_WrongNumArgs(interp, 1, objv, "variable answer");
        return TCL_ERROR;
    }
    Tcl_ObjSetVar2(interp, objv[1], nullptr, objv[2], TCL_GLOBAL_ONLY);
    platform::end_system_boxes();
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Tcl's standard output and error are the program's own log streams (core::log::write): they go
// wherever descriptors 1 and 2 lead at the time of each write, so they follow the debug console's
// capture and its end on every system (Tcl's own channels keep the file or handle they were made on),
// and a line of Tcl never mixes with a line of another thread.
int log_channel_output(ClientData data, const char* bytes, int size, int*) {
    auto stream = static_cast<core::log::Stream>(reinterpret_cast<std::intptr_t>(data));
    if (size > 0) core::log::write(stream, std::string_view(bytes, static_cast<size_t>(size)));
    return size;
}
int log_channel_input(ClientData, char*, int, int* error) {
    *error = EINVAL;
    return -1;
}
int log_channel_close(ClientData, Tcl_Interp*, int) { return 0; }
void log_channel_watch(ClientData, int) {}
int log_channel_handle(ClientData, int, ClientData*) { return TCL_ERROR; }
int log_channel_block_mode(ClientData, int) { return 0; }

const Tcl_ChannelType log_channel_type = {
    "vellumry-log",        TCL_CHANNEL_VERSION_5, TCL_CLOSE2PROC, log_channel_input, log_channel_output,
    nullptr,               nullptr,               nullptr,        log_channel_watch, log_channel_handle,
    log_channel_close,     log_channel_block_mode, nullptr,       nullptr,           nullptr,
    nullptr,               nullptr,
};

// The UI thread's standard output and error channels, made once per thread (Tcl keeps its standard
// channels per thread) and kept for the life of the process.
Tcl_Channel log_channel(int which) {
    thread_local Tcl_Channel made[2] = {nullptr, nullptr};
    const bool out = which == TCL_STDOUT;
    Tcl_Channel& channel = made[out ? 0 : 1];
    if (!channel) {
        auto stream = out ? core::log::Stream::out : core::log::Stream::err;
        channel = Tcl_CreateChannel(&log_channel_type, out ? "stdout_log" : "stderr_log",
                                    reinterpret_cast<ClientData>(static_cast<std::intptr_t>(stream)), TCL_WRITABLE);
        Tcl_SetChannelOption(nullptr, channel, "-encoding", "utf-8");
        Tcl_SetChannelOption(nullptr, channel, "-translation", "lf");
        // Whole lines, as every other writer of the log gives them.
        Tcl_SetChannelOption(nullptr, channel, "-buffering", "line");
        Tcl_RegisterChannel(nullptr, channel);
    }
    Tcl_SetStdChannel(channel, which);
    return channel;
}

} // namespace

std::string child_path(std::string_view master, std::string_view name) {
    std::string path(master == "." ? "" : master);
    path += '.';
    path += name;
    return path;
}

std::string parent_path(std::string_view path) {
    size_t dot = path.rfind('.');
    return std::string(dot == 0 || dot == std::string_view::npos ? "." : path.substr(0, dot));
}

void report_callback_error(std::string_view where, const std::exception_ptr& error) {
    core::log::err("Exception in Tk callback " + std::string(where) + "\n" + core::traceback(error));
}

// ---- Obj ----

Obj::Obj(Tcl_Obj* o) : obj_(o) {
    if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(const Obj& other) : obj_(other.obj_) {
    if (obj_) Tcl_IncrRefCount(obj_);
}
Obj::Obj(Obj&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
Obj& Obj::operator=(Obj other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
}
Obj::~Obj() {
    if (obj_) Tcl_DecrRefCount(obj_);
}

Obj Obj::text(std::string_view utf8) {
    Tcl_DString ds;
    Tcl_ExternalToUtfDString(utf8_encoding(), utf8.data(), static_cast<int>(utf8.size()), &ds);
    Obj o(Tcl_NewStringObj(Tcl_DStringValue(&ds), Tcl_DStringLength(&ds)));
    Tcl_DStringFree(&ds);
    return o;
}
Obj Obj::integer(long long v) { return Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(v))); }
Obj Obj::real(double v) { return Obj(Tcl_NewDoubleObj(v)); }
Obj Obj::list(const std::vector<Obj>& items) {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(items.size());
    for (const Obj& o : items) raw.push_back(o.get());
    return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}
std::string Obj::str() const { return obj_ ? to_utf8(obj_) : std::string(); }
std::vector<Obj> Obj::elements() const {
    std::vector<Obj> out;
    if (!obj_) return out;
    int n = 0;
    Tcl_Obj** items = nullptr;
    if (Tcl_ListObjGetElements(nullptr, obj_, &n, &items) != TCL_OK) throw TclError("not a list: " + str());
    for (int i = 0; i < n; ++i) out.emplace_back(items[i]);
    return out;
}

// ---- Host ----

std::unique_ptr<Host> Host::create(std::string_view app_name, const std::function<void(Host&)>& tk_started) {
    utf8_encoding();
    // Whatever the locale says, file names and texts are UTF-8.
    Tcl_SetSystemEncoding(nullptr, "utf-8");
    std::unique_ptr<Host> host(new Host());
    host->ui_thread_ = std::this_thread::get_id();
    host->interp_ = Tcl_CreateInterp();
    Tcl_Interp* interp = host->interp_;
    // argv0 names the application and its window class; argv stays empty (Tk reads options from it).
    Tcl_SetVar2Ex(interp, "argv0", nullptr, Obj::text(app_name).get(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argv", nullptr, Tcl_NewObj(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(interp, "argc", nullptr, Tcl_NewIntObj(0), TCL_GLOBAL_ONLY);
    // Where the program carries Tcl's scripts in its own folder (the Windows program's lib/tcl8.6),
    // those are Tcl's library wherever the folder was unpacked; Tk's and msgcat are found beside them.
    if (std::string library = platform::carried_folder("lib/tcl" TCL_VERSION); !library.empty())
        Tcl_SetVar2Ex(interp, "tcl_library", nullptr, Obj::text(library).get(), TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) != TCL_OK) throw TclError("Tcl cannot start: " + error_text(interp));
    platform::answer_screen_colours_locally();
    if (Tk_Init(interp) != TCL_OK) throw TclError("Tk cannot start: " + error_text(interp));
    // Tk offers `send` to every client of the display, which could then run any script in us. We never
    // use it: deleting the command also takes our name out of the display's list of interpreters.
    Tcl_DeleteCommand(interp, "send");
    host->ask_tks_atoms();
    host->hold_photo_colours();
    if (tk_started) tk_started(*host);
    host->install_basics();
    host->poster_ = std::make_shared<Poster>(Tcl_GetCurrentThread());
    host->poster_->on_exit_request = [h = host.get()](int status) { h->request_exit(status); };
    // Tcl makes the lock of a thread's event queue at its first use. Its first use here, on the UI
    // thread, makes it before any other thread can post (and ThreadSanitizer sees it made).
    host->poster_->post([] {});
    return host;
}

void Host::ask_tks_atoms() {
    // The names Tk asks the X server for one at a time, a round trip each: its selection's when the
    // first widget is made, the window manager's when a toplevel is first shown. Asked here at once,
    // and put in Tk's own table, they cost one round trip, made before the start's other threads run
    // (beside them a round trip took up to ten times as long).
    static constexpr const char* names[] = {
        "MULTIPLE", "INCR", "TARGETS", "TIMESTAMP", "TEXT", "COMPOUND_TEXT", "TK_APPLICATION", "TK_WINDOW",
        "CLIPBOARD", "ATOM_PAIR", "UTF8_STRING", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_PING",
        "_NET_WM_NAME", "_NET_WM_ICON", "_NET_WM_STATE",
    };
    Tk_Window main = Tk_MainWindow(interp_);
    if (!main) return;
    platform::ask_atoms_at_once(Tk_Display(main), names);
    for (const char* name : names) Tk_InternAtom(main, name);
}

void Host::hold_photo_colours() {
    // Tk's photos ask for "black" and "white" by name each time a picture is first shown in a widget,
    // and give them back at once: with nothing else holding them, each asking is a round trip to the X
    // server (Xlib looks colour names up in the server's table). Held here until the root window goes,
    // they are answered from Tk's own table.
    Tk_Window main = Tk_MainWindow(interp_);
    if (!main) return;
    struct Held {
        XColor* black;
        XColor* white;
    };
    auto* held = new Held{Tk_GetColor(nullptr, main, Tk_GetUid("black")), Tk_GetColor(nullptr, main, Tk_GetUid("white"))};
    Tk_CreateEventHandler(
        main, StructureNotifyMask,
        [](ClientData data, XEvent* event) {
            if (event->type != DestroyNotify) return;
            auto* held = static_cast<Held*>(data);
            if (held->black) Tk_FreeColor(held->black);
            if (held->white) Tk_FreeColor(held->white);
            delete held;
        },
        held);
}

void Host::install_basics() {
    // `puts stdout` and `puts stderr` write through the log streams.
    for (int which : {TCL_STDOUT, TCL_STDERR}) Tcl_RegisterChannel(interp_, log_channel(which));
    Tcl_CreateObjCommand(interp_, "exit", exit_command, this, nullptr);
    Tcl_CreateObjCommand(interp_, "::vellumry::background_error", background_error_command, nullptr, nullptr);
    Tcl_CreateObjCommand(interp_, "::vellumry::cancel_standard_box", cancel_standard_box_command, nullptr, nullptr);
    Tcl_CreateObjCommand(
        interp_, "::vellumry::cancel_open_waits",
        [](ClientData cd, Tcl_Interp*, int, Tcl_Obj* const[]) {
            static_cast<Host*>(cd)->cancel_open_waits();
            return TCL_OK;
        },
        this, nullptr);
    call({"interp", "bgerror", "", "::vellumry::background_error"});
    // Standard boxes read in Traditional Chinese.
    call({"package", "require", "msgcat"});
    call({"::msgcat::mclocale", "zh_tw"});
    const std::pair<const char*, const char*> texts[] = {
        {"&OK", "確定"},     {"OK", "確定"},     {"&Yes", "是(&Y)"},   {"&No", "否(&N)"},
        {"&Cancel", "取消"}, {"Cancel", "取消"}, {"&Abort", "中止(&A)"}, {"&Retry", "重試(&R)"},
        {"&Ignore", "略過(&I)"},
    };
    for (auto [key, text] : texts)
        call({"namespace", "eval", "::tk", script({"::msgcat::mcset", "zh_tw", key, text})});
    install_default_fonts(*this);
}

Host::~Host() {
    if (poster_) poster_->close();
    // The kept windows go first: their objects still use the interpreter. Taken out of the list
    // before they go, since ending one may end others.
    std::vector<Kept> kept = std::move(kept_);
    kept_.clear();
    while (!kept.empty()) kept.pop_back();
    if (interp_) {
        if (root_alive()) call_quietly({"destroy", "."});
        Tcl_DeleteInterp(interp_);
    }
}

Obj Host::call(const Words& words) {
    std::vector<Tcl_Obj*> objv;
    objv.reserve(words.size());
    for (const Word& w : words) objv.push_back(w.obj().get());
    int rc = Tcl_EvalObjv(interp_, static_cast<int>(objv.size()), objv.data(), TCL_EVAL_GLOBAL);
    if (rc != TCL_OK) {
        std::string command = words.empty() ? std::string() : words.front().obj().str();
        throw TclError(error_text(interp_) + " (in \"" + command + "\")");
    }
    return Obj(Tcl_GetObjResult(interp_));
}

bool Host::call_quietly(const Words& words) noexcept {
    try {
        call(words);
        return true;
    } catch (...) {
        return false;
    }
}

Obj Host::script(const Words& words) {
    std::vector<Obj> items;
    items.reserve(words.size());
    for (const Word& w : words) items.push_back(w.obj());
    return Obj::list(items);
}

std::string Host::unique_name(std::string_view prefix, std::string_view hint) {
    return std::string(prefix) + std::string(hint) + std::to_string(++counter_);
}

std::string Host::add_command(CommandFn fn, std::string_view hint) {
    auto* data = new CommandData{this, unique_name("::vellumry::", hint), std::move(fn), nullptr};
    Tcl_CreateObjCommand(interp_, data->name.c_str(), trampoline, data, delete_command_data);
    return data->name;
}

std::string Host::add_value_command(ValueCommandFn fn, std::string_view hint) {
    auto* data = new CommandData{this, unique_name("::vellumry::", hint), nullptr, std::move(fn)};
    Tcl_CreateObjCommand(interp_, data->name.c_str(), trampoline, data, delete_command_data);
    return data->name;
}

std::string Host::add_action(std::function<void()> fn, std::string_view hint) {
    return add_command([fn = std::move(fn)](const std::vector<std::string>&) { fn(); }, hint);
}

void Host::remove_command(const std::string& name) noexcept {
    if (interp_) Tcl_DeleteCommand(interp_, name.c_str());
}

// ---- Binding ----

struct Binding::State {
    std::weak_ptr<Host*> host;
    std::string widget;
    std::string event;
    std::string script;
    std::string command;
    bool ended = false;

    // Takes the script out of the window's binding for the event and deletes the command.
    void end() noexcept {
        if (ended) return;
        ended = true;
        auto owner = host.lock();
        if (!owner || !*owner) return;
        Host& h = **owner;
        if (!h.interp() || Tcl_InterpDeleted(h.interp())) return;
        try {
            if (h.window_exists(widget)) {
                // Tk joins the scripts added with "+" by line ends; ours is one line of its own.
                std::string bound = h.str({"bind", widget, event});
                std::string kept;
                for (size_t start = 0; start <= bound.size();) {
                    size_t end = bound.find('\n', start);
                    if (end == std::string::npos) end = bound.size();
                    std::string_view line(bound.data() + start, end - start);
                    if (line != script && !line.empty()) {
                        if (!kept.empty()) kept += '\n';
                        kept += line;
                    }
                    start = end + 1;
                }
                h.call({"bind", widget, event, kept});
            }
        } catch (...) {
            // The window went meanwhile: its bindings went with it.
        }
        h.remove_command(command);
    }
};

Binding& Binding::operator=(Binding&& other) noexcept {
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
    }
    return *this;
}

void Binding::reset() noexcept {
    if (state_) state_->end();
    state_.reset();
}

bool Binding::active() const { return state_ && !state_->ended; }

Binding Host::bind(const std::string& widget, const std::string& event, CommandFn fn,
                   std::initializer_list<std::string_view> fields) {
    auto state = std::make_shared<Binding::State>();
    state->host = self_;
    state->widget = widget;
    state->event = event;
    state->command = add_command(std::move(fn), "bind");
    Words words{state->command};
    for (std::string_view field : fields) {
        // Only Tk's own fields go into the script: never text that Tk would read as more fields.
        bool percent_field = field.size() == 2 && field[0] == '%' && field[1] != '%' &&
                             std::isgraph(static_cast<unsigned char>(field[1]));
        if (!percent_field) {
            remove_command(state->command);
            throw TclError("not an event field: " + std::string(field));
        }
        words.emplace_back(field);
    }
    state->script = script(words).str();
    try {
        call({"bind", widget, event, "+" + state->script});
    } catch (...) {
        remove_command(state->command);
        throw;
    }
    return Binding(std::move(state));
}

Binding Host::on_event_once(const std::string& widget, const std::string& event, std::function<void()> fn) {
    // A binding on a window also fires for its children: act only for the window itself, once.
    auto own = std::make_shared<std::weak_ptr<Binding::State>>();
    Binding binding = bind(
        widget, event,
        [widget, fn = std::move(fn), own](const std::vector<std::string>& args) {
            if (args.empty() || args[0] != widget) return;
            std::shared_ptr<Binding::State> state = own->lock();
            if (!state || state->ended) return;
            // Ended before it runs: the function may end the run, or the object that made it.
            state->end();
            fn();
        },
        {"%W"});
    *own = binding.state_;
    return binding;
}

void Host::keep_window(std::unique_ptr<Window> window) {
    Window* key = window.get();
    Binding until_destroyed = on_event_once(window->path(), "<Destroy>", [this, key] {
        auto it = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& k) { return k.window.get() == key; });
        if (it == kept_.end()) return;
        // Out of the list first: ending the window may end others that are kept.
        Kept gone = std::move(*it);
        kept_.erase(it);
    });
    kept_.push_back({std::move(window), std::move(until_destroyed)});
}

std::string Host::new_variable(std::string_view hint, const Obj& initial) {
    std::string name = unique_name("::vellumry::var_", hint);
    set_variable(name, initial);
    return name;
}

void Host::set_variable(const std::string& name, const Obj& value) {
    if (!Tcl_SetVar2Ex(interp_, name.c_str(), nullptr, value.get(), TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
        throw TclError(error_text(interp_));
}

Obj Host::get_variable(const std::string& name) {
    Tcl_Obj* v = Tcl_GetVar2Ex(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG);
    if (!v) throw TclError(error_text(interp_));
    return Obj(v);
}

void Host::unset_variable(const std::string& name) noexcept {
    if (interp_) Tcl_UnsetVar2(interp_, name.c_str(), nullptr, TCL_GLOBAL_ONLY);
}

void* Host::native_display() const {
    Tk_Window main = interp_ ? Tk_MainWindow(interp_) : nullptr;
    return main ? static_cast<void*>(Tk_Display(main)) : nullptr;
}

bool Host::root_alive() const { return interp_ && Tk_MainWindow(interp_) != nullptr; }

bool Host::window_exists(const std::string& path) {
    try {
        return call({"winfo", "exists", path}).str() == "1";
    } catch (...) {
        return false;
    }
}

void Host::main_loop() {
    while (!ending_ && root_alive()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    // An end asked for while a box was open: the boxes have returned by now.
    if (ending_ && root_alive()) call_quietly({"destroy", "."});
}

void Host::update() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
}

bool Host::do_one_event(bool wait) { return Tcl_DoOneEvent(TCL_ALL_EVENTS | (wait ? 0 : TCL_DONT_WAIT)) != 0; }

void Host::request_exit(int status) {
    if (!exit_status_) exit_status_ = status;
    end_run();
}

void Host::end_run() {
    ending_ = true;
    if (open_waits_.empty()) {
        if (root_alive()) call_quietly({"destroy", "."});
        return;
    }
    cancel_open_waits();
}

void Host::cancel_open_waits() {
    // Innermost first; each wait returns once the handler that ended the run has returned.
    std::vector<OpenWait> waits = open_waits_;
    for (auto it = waits.rbegin(); it != waits.rend(); ++it) call_quietly(it->cancel);
    // A box the system draws itself runs events while it is being made: a cancel that came then found
    // no box to end, and the box would wait for an answer. Asked again while any wait is open.
    if (!open_waits_.empty()) call_quietly({"after", 50, "::vellumry::cancel_open_waits"});
}

Host::ModalWait Host::modal_wait(Words cancel) {
    std::uint64_t id = ++counter_;
    open_waits_.push_back({id, std::move(cancel)});
    return ModalWait(this, id);
}

Host::ModalWait::~ModalWait() {
    if (!host_) return;
    std::erase_if(host_->open_waits_, [this](const OpenWait& w) { return w.id == id_; });
}

} // namespace ui
