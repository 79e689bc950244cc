// vellumry-tray.so: the notification-area icon on a Linux desktop, a StatusNotifierItem with its menu
// served as com.canonical.dbusmenu, both on a session-bus connection of their own that only the icon's
// thread touches. The thread runs its own poll loop over the connection and a wake-up descriptor, so a
// stop request reaches it without any other thread calling into the connection. The bus name goes with
// the connection, and with it the icon.
//
// Self-contained: it uses nothing of the program but the icon's description (platform/tray.hpp), and
// reports through a log callback and its return value (platform/linux/tray_module.hpp).
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <stdexcept>

#include "platform/linux/tray_module.hpp"
#include "platform/tray.hpp"

namespace platform {
namespace {

// The program's log: each line goes to standard error through it. Set by every icon's thread as it
// starts (always the same function), so it is atomic.
std::atomic<void (*)(const char*)> log_line{nullptr};

// Without a stored callback the line is dropped; vellumry_tray_serve stores it before anything
// here can log.
void log_err(const std::string& line) {
    if (auto log = log_line.load()) log(line.c_str());
}

// A failure that ends the icon's service; its text goes back to the program.
class Failure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A panel finds the item and its menu by these names and paths. menu_path is used twice, for the
// menu object and for the item's Menu property, and the two must agree.
constexpr const char* item_interface = "org.kde.StatusNotifierItem";
constexpr const char* item_path = "/StatusNotifierItem";
constexpr const char* menu_interface = "com.canonical.dbusmenu";
constexpr const char* menu_path = "/MenuBar";
constexpr const char* watcher_name = "org.kde.StatusNotifierWatcher";
constexpr const char* watcher_path = "/StatusNotifierWatcher";
constexpr const char* invalid_args = "org.freedesktop.DBus.Error.InvalidArgs";
// A watcher that has not answered within this time gets the warning; its answer still counts
// whenever it comes.
constexpr auto register_patience = std::chrono::seconds(2);
// The registration waits for its answer without a time limit of its own (sd-bus takes the largest
// value for none).
constexpr std::uint64_t no_time_limit = std::numeric_limits<std::uint64_t>::max();
// The menu never changes: one layout revision for the run.
constexpr std::uint32_t layout_revision = 1;

using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
using Pixmaps = std::vector<Pixmap>;
using Properties = std::map<std::string, sdbus::Variant>;
using Layout = sdbus::Struct<std::int32_t, Properties, std::vector<sdbus::Variant>>;
using ToolTip = sdbus::Struct<std::string, Pixmaps, std::string, std::string>;

// A descriptor that wakes the loop from another thread (the stop request).
class WakeUp {
public:
    // Non-blocking, so that neither ring nor drain can hold up its thread; close-on-exec keeps the
    // descriptor out of programs the process starts.
    WakeUp() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (fd_ < 0) throw Failure(std::string("eventfd: ") + std::strerror(errno));
    }
    ~WakeUp() { ::close(fd_); }
    WakeUp(const WakeUp&) = delete;
    WakeUp& operator=(const WakeUp&) = delete;
    int fd() const { return fd_; }
    void ring() const {
        // An eventfd takes exactly eight bytes and adds them to its counter. Several rings before
        // a drain therefore make one wake-up, and the descriptor stays readable until drained, so
        // a ring that comes before the poll is not lost.
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    }
    void drain() const {
        // Reading sets the counter back to zero; without it every later poll would return at once.
        std::uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
    }

private:
    int fd_;
};

// Serves one icon over its own connection. Calls, replies and signals are handled only while run()
// processes the connection, so the handlers and the members they change need no lock. The icon's
// description and the shown callback are held by reference and must outlive the object.
class StatusNotifierItem {
public:
    // The order matters: both objects are on the bus before the registration is sent, so a watcher
    // or panel that reads them on hearing of the icon finds them complete. The registration's
    // answer is handled only once run() is going. A bus error on the way leaves the constructor as
    // an sdbus::Error.
    StatusNotifierItem(const TrayIcon& icon, std::unique_ptr<sdbus::IConnection> connection,
                       const std::function<void(bool)>& shown)
        : icon_(icon), shown_(shown), connection_(std::move(connection)),
          bus_name_("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1") {
        connection_->requestName(bus_name_);
        serve_item();
        serve_menu();
        // A watcher that starts later (a panel started after us, or one that restarted) gets the
        // icon again: the match is in place before the first registration, so none is missed.
        watcher_owner_ = connection_->addMatch(
            std::string("type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                        "member='NameOwnerChanged',path='/org/freedesktop/DBus',arg0='") +
                watcher_name + "'",
            [this](sdbus::Message& message) { watcher_changed(message); });
        // The proxy shares the item's connection, so the answers to its calls also come in through
        // run().
        watcher_ = sdbus::createProxy(*connection_, watcher_name, watcher_path);
        watcher_->finishRegistration();
        register_with_watcher();
    }

    // Reports the icon as gone however run() ended, by a stop or an exception. When it was not
    // showing, set_shown makes no call.
    ~StatusNotifierItem() { set_shown(false); }

    // Serves the bus until `stop` is requested.
    void run(std::stop_token stop) {
        // Declared before the stop callback and so destroyed after it. The callback's destructor
        // waits for a call in progress on another thread, so ring() cannot meet a closed
        // descriptor.
        WakeUp wake;
        // If the stop was requested already, the callback runs right here and the loop is not
        // entered.
        std::stop_callback on_stop(stop, [&wake] { wake.ring(); });
        while (!stop.stop_requested()) {
            // Messages already read from the socket wait inside the connection, where poll cannot
            // see them. So everything pending is handled before the thread sleeps; otherwise a
            // call could lie unanswered until the next traffic.
            while (connection_->processPendingRequest()) {
                run_picked_items();
                if (stop.stop_requested()) return;
            }
            // No pick may be left over when the thread goes to sleep. A stop requested by an
            // action here still gets through, since its ring makes the poll below return at once.
            run_picked_items();
            // Asked anew each round, because the events and the time limit depend on what the
            // connection has still to send or wait for.
            sdbus::IConnection::PollData data = connection_->getEventLoopPollData();
            pollfd fds[2] = {{data.fd, data.events, 0}, {wake.fd(), POLLIN, 0}};
            // A signal that interrupts the poll is no failure: the round goes on and the loop
            // looks at the stop and the bus again.
            if (::poll(fds, 2, poll_timeout(data.getPollTimeout())) < 0 && errno != EINTR)
                throw Failure(std::string("poll: ") + std::strerror(errno));
            if (fds[1].revents & POLLIN) wake.drain();
            warn_if_unanswered();
        }
    }

private:
    void serve_item() {
        item_ = sdbus::createObject(*connection_, item_path);
        // Makes a getter that owns its string, so the getter can outlive the argument it was made
        // from.
        auto text = [](std::string value) {
            return [value = std::move(value)] { return value; };
        };
        // Converted once to the bus form (width, height, pixel bytes); the getter below keeps its
        // own copy and hands that out on each read.
        Pixmaps pixmaps;
        for (const TrayPixmap& p : icon_.pixmaps) pixmaps.push_back(sdbus::make_struct(p.width, p.height, p.argb));
        auto& o = *item_;
        o.registerProperty("Category").onInterface(item_interface).withGetter(text("ApplicationStatus"));
        o.registerProperty("Id").onInterface(item_interface).withGetter(text(icon_.name));
        o.registerProperty("Title").onInterface(item_interface).withGetter(text(icon_.title));
        o.registerProperty("Status").onInterface(item_interface).withGetter(text("Active"));
        o.registerProperty("WindowId").onInterface(item_interface).withGetter([] { return std::int32_t{0}; });
        o.registerProperty("IconThemePath").onInterface(item_interface).withGetter(text(""));
        o.registerProperty("IconName").onInterface(item_interface).withGetter(text(""));
        o.registerProperty("IconPixmap").onInterface(item_interface).withGetter([pixmaps] { return pixmaps; });
        o.registerProperty("OverlayIconName").onInterface(item_interface).withGetter(text(""));
        o.registerProperty("OverlayIconPixmap").onInterface(item_interface).withGetter([] { return Pixmaps{}; });
        o.registerProperty("AttentionIconName").onInterface(item_interface).withGetter(text(""));
        o.registerProperty("AttentionIconPixmap").onInterface(item_interface).withGetter([] { return Pixmaps{}; });
        o.registerProperty("AttentionMovieName").onInterface(item_interface).withGetter(text(""));
        o.registerProperty("ToolTip").onInterface(item_interface).withGetter([title = icon_.title] {
            // Only the title, the third field, is filled.
            return ToolTip{std::string(), Pixmaps{}, title, std::string()};
        });
        o.registerProperty("ItemIsMenu").onInterface(item_interface).withGetter([] { return false; });
        // Leads the panel to the object serve_menu puts on this same connection.
        o.registerProperty("Menu").onInterface(item_interface).withGetter([] { return sdbus::ObjectPath(menu_path); });
        // The menu is the context menu only: clicks on the icon itself do nothing.
        o.registerMethod("ContextMenu").onInterface(item_interface).withInputParamNames("x", "y")
            .implementedAs([](std::int32_t, std::int32_t) {});
        o.registerMethod("Activate").onInterface(item_interface).withInputParamNames("x", "y")
            .implementedAs([](std::int32_t, std::int32_t) {});
        o.registerMethod("SecondaryActivate").onInterface(item_interface).withInputParamNames("x", "y")
            .implementedAs([](std::int32_t, std::int32_t) {});
        o.registerMethod("Scroll").onInterface(item_interface).withInputParamNames("delta", "orientation")
            .implementedAs([](std::int32_t, const std::string&) {});
        // Declared so that the interface is complete; none is emitted here, as the item's values
        // stay the same for the run.
        for (const char* name : {"NewTitle", "NewIcon", "NewAttentionIcon", "NewOverlayIcon", "NewToolTip"})
            o.registerSignal(name).onInterface(item_interface);
        o.registerSignal("NewStatus").onInterface(item_interface).withParameters<std::string>("status");
        // Publishes the object, so it has to come after the last property, method and signal.
        o.finishRegistration();
    }

    void serve_menu() {
        menu_ = sdbus::createObject(*connection_, menu_path);
        auto& o = *menu_;
        o.registerProperty("Version").onInterface(menu_interface).withGetter([] { return std::uint32_t{3}; });
        o.registerProperty("TextDirection").onInterface(menu_interface).withGetter([] { return std::string("ltr"); });
        o.registerProperty("Status").onInterface(menu_interface).withGetter([] { return std::string("normal"); });
        o.registerProperty("IconThemePath").onInterface(menu_interface).withGetter([] {
            return std::vector<std::string>{};
        });
        o.registerMethod("GetLayout").onInterface(menu_interface)
            .withInputParamNames("parentId", "recursionDepth", "propertyNames")
            .withOutputParamNames("revision", "layout")
            .implementedAs([this](std::int32_t parent, std::int32_t depth, const std::vector<std::string>& names) {
                // An unknown id throws, and the library sends the exception back to the caller as
                // a D-Bus error reply; the service itself goes on.
                check_id(parent);
                return std::tuple<std::uint32_t, Layout>{layout_revision, layout(parent, depth, names)};
            });
        o.registerMethod("GetGroupProperties").onInterface(menu_interface)
            .withInputParamNames("ids", "propertyNames").withOutputParamNames("properties")
            .implementedAs([this](const std::vector<std::int32_t>& ids, const std::vector<std::string>& names) {
                std::vector<sdbus::Struct<std::int32_t, Properties>> result;
                // Unknown ids are left out without an error, so one stale id does not cost the
                // caller the others.
                for (std::int32_t id : ids)
                    if (known(id)) result.push_back(sdbus::make_struct(id, properties(id, names)));
                return result;
            });
        o.registerMethod("GetProperty").onInterface(menu_interface)
            .withInputParamNames("id", "name").withOutputParamNames("value")
            .implementedAs([this](std::int32_t id, const std::string& name) {
                check_id(id);
                // Asking for a single name gives a map with that property or none at all, so a
                // property the item lacks ends in the error below.
                Properties all = properties(id, {name});
                auto found = all.find(name);
                if (found == all.end()) throw sdbus::Error(invalid_args, "no such property: " + name);
                return found->second;
            });
        o.registerMethod("Event").onInterface(menu_interface)
            .withInputParamNames("id", "eventId", "data", "timestamp")
            .implementedAs([this](std::int32_t id, const std::string& event, const sdbus::Variant&, std::uint32_t) {
                check_id(id);
                event_happened(id, event);
            });
        o.registerMethod("EventGroup").onInterface(menu_interface)
            .withInputParamNames("events").withOutputParamNames("idErrors")
            .implementedAs([this](const std::vector<sdbus::Struct<std::int32_t, std::string, sdbus::Variant, std::uint32_t>>& events) {
                // Events for known items take effect even when others in the group fail. With two
                // items, events for ids 1 and 9 handle 1 and return [9]; an event for 9 alone is
                // answered with an error.
                std::vector<std::int32_t> errors;
                for (const auto& e : events) {
                    if (known(std::get<0>(e)))
                        event_happened(std::get<0>(e), std::get<1>(e));
                    else
                        errors.push_back(std::get<0>(e));
                }
                // The test for an empty group is needed because zero errors would equal zero
                // events and turn a harmless call into an error.
                if (!events.empty() && errors.size() == events.size())
                    throw sdbus::Error(invalid_args, "no such menu item");
                return errors;
            });
        o.registerMethod("AboutToShow").onInterface(menu_interface)
            .withInputParamNames("id").withOutputParamNames("needUpdate")
            .implementedAs([this](std::int32_t id) {
                check_id(id);
                // The menu is fixed, so a layout fetched earlier still holds.
                return false;
            });
        o.registerMethod("AboutToShowGroup").onInterface(menu_interface)
            .withInputParamNames("ids").withOutputParamNames("updatesNeeded", "idErrors")
            .implementedAs([this](const std::vector<std::int32_t>& ids) {
                // Only the list of unknown ids can fill up; the list of needed updates is returned
                // empty for the same reason as in AboutToShow.
                std::vector<std::int32_t> errors;
                for (std::int32_t id : ids)
                    if (!known(id)) errors.push_back(id);
                return std::tuple<std::vector<std::int32_t>, std::vector<std::int32_t>>(std::vector<std::int32_t>{},
                                                                                         errors);
            });
        o.registerSignal("ItemsPropertiesUpdated").onInterface(menu_interface)
            .withParameters<std::vector<sdbus::Struct<std::int32_t, Properties>>,
                            std::vector<sdbus::Struct<std::int32_t, std::vector<std::string>>>>("updatedProps",
                                                                                              "removedProps");
        o.registerSignal("LayoutUpdated").onInterface(menu_interface)
            .withParameters<std::uint32_t, std::int32_t>("revision", "parent");
        o.registerSignal("ItemActivationRequested").onInterface(menu_interface)
            .withParameters<std::int32_t, std::uint32_t>("id", "timestamp");
        o.finishRegistration();
    }

    // Id 0 is the menu itself; its items are 1, 2, ... from the top.
    bool known(std::int32_t id) const {
        // The upper bound is inclusive because items count from 1: with three items, ids 0 to 3
        // are known. Negative ids are turned down before the cast to an unsigned type.
        return id >= 0 && static_cast<std::size_t>(id) <= icon_.menu.size();
    }
    void check_id(std::int32_t id) const {
        if (!known(id)) throw sdbus::Error(invalid_args, "no such menu item: " + std::to_string(id));
    }

    // The id must have passed known(), since id - 1 indexes the menu without a check. Callers do
    // this first, or take the id from the menu's own range as layout does.
    Properties properties(std::int32_t id, const std::vector<std::string>& names) const {
        Properties all;
        if (id == 0) {
            // Tells the panel that the root has children to show.
            all["children-display"] = sdbus::Variant(std::string("submenu"));
        } else {
            all["type"] = sdbus::Variant(std::string("standard"));
            all["label"] = sdbus::Variant(icon_.menu[static_cast<std::size_t>(id) - 1].label);
            all["enabled"] = sdbus::Variant(true);
            all["visible"] = sdbus::Variant(true);
        }
        // An empty list of names asks for every property.
        if (names.empty()) return all;
        Properties asked;
        // Names the entry does not have are passed over, and a name given twice appears once, as
        // the result is a map.
        for (const std::string& name : names)
            if (auto found = all.find(name); found != all.end()) asked.insert(*found);
        return asked;
    }

    Layout layout(std::int32_t id, std::int32_t depth, const std::vector<std::string>& names) const {
        std::vector<sdbus::Variant> children;
        // Depth 0 asks for the entry alone, and a negative depth for no limit, so -1 brings the
        // items along. Items are never id 0, so the recursion ends one level down whatever depth
        // is left.
        if (id == 0 && depth != 0)
            for (std::size_t i = 1; i <= icon_.menu.size(); ++i)
                children.emplace_back(layout(static_cast<std::int32_t>(i), depth - 1, names));
        return Layout{id, properties(id, names), children};
    }

    // A picked item runs once the reply to the pick has gone out, still on this thread.
    void event_happened(std::int32_t id, const std::string& event) {
        // Only queued here, as an index: a click on id 2 stores 1. Other events, and clicks on the
        // root, have nothing to run.
        if (id > 0 && event == "clicked") picked_.push_back(static_cast<std::size_t>(id) - 1);
    }

    void run_picked_items() {
        // The queue is emptied before the first action runs, so no pick can run twice. Two clicks
        // queued on one item are two entries and run its action twice.
        std::vector<std::size_t> picked = std::exchange(picked_, {});
        for (std::size_t index : picked) {
            const TrayMenuItem& item = icon_.menu[index];
            // An item may come without an action; calling an empty function would throw and be
            // logged as a failure.
            if (!item.action) continue;
            // A failed action is logged and the loop goes on, so neither the remaining picks nor
            // the icon are lost with it.
            try {
                item.action();
            } catch (const std::exception& e) {
                log_err("[err]系統匣選單項目 " + item.label + " 失敗: " + e.what());
            }
        }
    }

    // Registers the icon with the watcher. Its answer, however late, tells whether the icon shows;
    // only the answer to the latest registration counts.
    void register_with_watcher() {
        // The reply handler keeps this number and compares it with the newest. If registration 1
        // is unanswered when the watcher restarts, 2 is sent, and a late answer to 1 is ignored.
        std::uint64_t registration = ++registration_;
        unanswered_since_ = std::chrono::steady_clock::now();
        // Asynchronous, so this thread can go on answering the bus. A watcher that reads the
        // item's properties before it replies would otherwise wait for us while we wait for it.
        watcher_->callMethodAsync("RegisterStatusNotifierItem")
            .onInterface(watcher_name)
            .withTimeout(no_time_limit)
            .withArguments(bus_name_)
            .uponReplyInvoke([this, registration](const sdbus::Error* error) {
                if (registration != registration_) return;
                // Success or error, nothing is owed any more, so neither the poll limit nor the
                // late warning applies.
                unanswered_since_.reset();
                if (!error) {
                    set_shown(true);
                    return;
                }
                set_shown(false);
                warn(error->what());
            });
    }

    // The poll's time limit, shortened to the moment an unanswered registration gets its warning.
    int poll_timeout(int timeout) const {
        // With no answer owed, or the warning already given, there is no deadline to wake for and
        // the connection's own limit stands.
        if (!unanswered_since_ || warned_) return timeout;
        // Rounded up, so the poll does not end just before the deadline. Rounded down, the last
        // fraction of a millisecond would become 0 and the loop would spin until it had passed.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*unanswered_since_ + register_patience -
                                                                 std::chrono::steady_clock::now())
                        .count();
        // A deadline already past gives 0; a negative value would make poll wait without limit.
        int until_warning = static_cast<int>(std::max<decltype(left)>(left, 0));
        // A negative limit from the connection means none, so a plain minimum would pick it
        // wrongly. With 1500 ms to the warning, -1 gives 1500 and 300 stays 300.
        return timeout < 0 ? until_warning : std::min(timeout, until_warning);
    }

    void warn_if_unanswered() {
        // This stays true after the deadline until an answer comes or the watcher goes; warn()
        // itself keeps the line from being repeated.
        if (unanswered_since_ && std::chrono::steady_clock::now() >= *unanswered_since_ + register_patience)
            warn("通知區域 2 秒內沒有回應");
    }

    // One warning for the run, while the icon does not show.
    void warn(const std::string& why) {
        // warned_ is not reset, even when the icon shows later and is lost again. Setting it also
        // stops poll_timeout from shortening the wait.
        if (warned_ || shown_now_) return;
        warned_ = true;
        log_err("[warn]系統匣圖示未能顯示，桌面出現通知區域時再顯示: " + why);
    }

    void watcher_changed(sdbus::Message& message) {
        std::string name, old_owner, new_owner;
        // The order is fixed by the signal: the name, its old owner, its new owner.
        message >> name >> old_owner >> new_owner;
        if (name != watcher_name) return;
        // An empty new owner means that the name was given up. A direct change from one owner to
        // another takes the other branch: the icon is registered with the new one, and its shown
        // state stays until the answer.
        if (new_owner.empty()) {
            // The watcher is gone: an answer still owed by it no longer counts.
            ++registration_;
            unanswered_since_.reset();
            set_shown(false);
        } else {
            register_with_watcher();
        }
    }

    void set_shown(bool shown) {
        // The callback hears of changes only. The state starts as not shown, so a first
        // registration that fails reports nothing.
        if (shown == shown_now_) return;
        shown_now_ = shown;
        // The caller may pass an empty function, which must not be called.
        if (shown_) shown_(shown);
    }

    const TrayIcon& icon_;
    const std::function<void(bool)>& shown_;
    // Declared before the objects, the match and the proxy that use it: members are destroyed in
    // reverse order, so the connection goes after them.
    std::unique_ptr<sdbus::IConnection> connection_;
    std::string bus_name_;
    std::unique_ptr<sdbus::IObject> item_;
    std::unique_ptr<sdbus::IObject> menu_;
    sdbus::Slot watcher_owner_;
    std::unique_ptr<sdbus::IProxy> watcher_;
    // Indexes into the icon's menu, counted from 0, not menu ids.
    std::vector<std::size_t> picked_;
    bool shown_now_ = false;
    bool warned_ = false;
    // Number of the latest registration. It also goes up when the watcher leaves, which makes the
    // answer still under way count as old.
    std::uint64_t registration_ = 0;
    // Since when the latest registration waits for its answer; nothing when it has none owed.
    std::optional<std::chrono::steady_clock::time_point> unanswered_since_;
};

// An address in the place overrides the session's own bus. Either way the connection is private to
// the caller, and failing to open it throws sdbus::Error.
std::unique_ptr<sdbus::IConnection> connect(const TrayPlace& place) {
    if (place.bus_address.empty()) return sdbus::createSessionBusConnection();
    return sdbus::createSessionBusConnectionWithAddress(place.bus_address);
}

} // namespace

// The C linkage keeps the name unmangled and the visibility exports it, so the loader can find it
// by the text of VELLUMRY_TRAY_SERVE. The loader casts the symbol to TrayServe, so the compiler
// cannot notice a difference: a change to these parameters must be made in both places.
extern "C" __attribute__((visibility("default"))) bool vellumry_tray_serve(const TrayIcon* icon, const TrayPlace* place,
                                                                        const std::function<void(bool)>* shown,
                                                                        std::stop_token* stop,
                                                                        void (*log)(const char*), std::string* error) {
    // Stored first, because a failed connection below already logs.
    log_line.store(log);
    try {
        std::unique_ptr<sdbus::IConnection> connection;
        // A try of its own, so that only a failure to connect counts as a desktop without a bus:
        // it is logged as a warning and the service ends normally. Bus errors after that point are
        // failures.
        try {
            connection = connect(*place);
        } catch (const sdbus::Error& e) {
            log_err(std::string("[warn]系統匣圖示無法顯示，沒有可用的桌面工作階段匯流排: ") + e.what());
            return true;
        }
        try {
            StatusNotifierItem item(*icon, std::move(connection), *shown);
            // Returns only on a stop. If it throws, the item is destroyed before the handler runs,
            // so the caller hears that the icon is gone before it gets the error.
            item.run(*stop);
        } catch (const sdbus::Error& e) {
            // Wrapped to put the context before the library's text; the outer handler copies the
            // whole into the error string and returns false.
            throw Failure(std::string("系統匣圖示停止運作: ") + e.what());
        }
        return true;
    } catch (const std::exception& e) {
        *error = e.what();
        return false;
    } catch (...) {
        *error = "unknown failure";
        return false;
    }
}

} // namespace platform
