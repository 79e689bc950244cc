/*
 * Runs a D-Bus daemon for one test, a fake tray watcher on it, and a client that drives a tray
 * icon over the same bus. The daemon prints its address into a pipe, and that address is what the
 * watcher and the client connect with, so the bus has to be up first and outlive both. The watcher
 * serves its calls on its own thread, sharing the list of registrations with the test under a
 * mutex and being stopped through an eventfd. The client calls synchronously on the test's thread
 * and turns refused menu calls into error names.
 */
#include "support/tray_bus.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sdbus-c++/sdbus-c++.h>
#include <tuple>

extern char** environ;

namespace testing_support {

PrivateBus::PrivateBus() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    // The socket lies in dir_, which is removed only after the destructor's body has ended and
    // reaped the daemon.
    std::string listen = "--address=unix:path=" + (dir_ / "bus").string();
    // --nofork keeps the daemon in the forked child, so pid_ is the process to signal and reap;
    // --print-address=1 sends the address to descriptor 1, which the child points at the pipe.
    const char* argv[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", listen.c_str(),
                          "--print-address=1", nullptr};
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
        // It ends with the test even when the test ends without its destructors (a sanitizer's halt).
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(out[1], 1);
        ::dup2(devnull, 2); // its notes about limits
        ::execve(argv[0], const_cast<char**>(argv), environ);
        ::_exit(127);
    }
    ::close(devnull);
    ::close(out[1]);
    // With the parent's write end closed, a daemon that fails to start gives end of file here
    // instead of a wait for the full timeout.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    // The line may come in pieces, so reading goes on until the newline; the ten seconds limit
    // each wait, not the whole loop.
    while (pid_ > 0 && line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0) {
        char buf[256];
        ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        line.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    // Only a complete line counts; otherwise address_ stays empty, which is how a failed start
    // shows.
    if (auto end = line.find('\n'); end != std::string::npos) address_ = line.substr(0, end);
}

PrivateBus::~PrivateBus() {
    // A pid of -1 or 0 must not reach kill, where it would mean many processes instead of one.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

FakeWatcher::FakeWatcher(const std::string& bus_address, bool answer, std::chrono::milliseconds answer_after) {
    connection_ = sdbus::createSessionBusConnectionWithAddress(bus_address);
    object_ = sdbus::createObject(*connection_, "/StatusNotifierWatcher");
    const char* iface = "org.kde.StatusNotifierWatcher";
    auto record = [this](const std::string& service) {
        std::lock_guard lock(mutex_);
        // The sender belongs to the message being handled, so it is read while the handler runs.
        registrations_.push_back({service, object_->getCurrentlyProcessedMessage()->getSender()});
    };
    // Answers owed, with when each is due; only the watcher's thread touches them.
    using Owed = std::vector<std::pair<std::chrono::steady_clock::time_point, sdbus::Result<>>>;
    // Shared by the method handler and the thread, as both outlive this constructor.
    auto owed = std::make_shared<Owed>();
    // The answer goes out before the registration is recorded: a test that has seen the record and
    // then calls the icon finds the answer taken.
    object_->registerMethod("RegisterStatusNotifierItem").onInterface(iface).implementedAs(
        [record, answer, answer_after, owed, kept = std::make_shared<std::vector<sdbus::Result<>>>()](
            sdbus::Result<>&& result, std::string service) {
            if (!answer)
                kept->push_back(std::move(result)); // never answered
            else if (answer_after.count() > 0)
                owed->emplace_back(std::chrono::steady_clock::now() + answer_after, std::move(result));
            else
                result.returnResults();
            // With a delayed or withheld answer the record is made at once, so there it does not
            // show that the caller has its answer.
            record(service);
        });
    object_->registerMethod("RegisterStatusNotifierHost").onInterface(iface).implementedAs([](const std::string&) {});
    object_->registerProperty("IsStatusNotifierHostRegistered").onInterface(iface).withGetter([] { return true; });
    object_->registerProperty("ProtocolVersion").onInterface(iface).withGetter([] { return std::int32_t{0}; });
    object_->finishRegistration();
    connection_->requestName(iface);
    // Made before the thread starts, since the thread polls it from its first round.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Served until the watcher ends or its bus does.
    thread_ = std::thread([this, owed] {
        try {
            for (;;) {
                // Drained before polling: messages already read into the connection's queue would
                // not make its descriptor readable again.
                while (connection_->processPendingRequest()) {
                }
                auto now = std::chrono::steady_clock::now();
                for (auto it = owed->begin(); it != owed->end();) {
                    if (it->first > now) {
                        ++it;
                        continue;
                    }
                    it->second.returnResults();
                    it = owed->erase(it);
                }
                auto data = connection_->getEventLoopPollData();
                int timeout = data.getPollTimeout();
                for (const auto& [due, result] : *owed) {
                    // Rounded up so that poll does not wake early and spin: with 250.3 ms left and
                    // no bus timeout (-1) the wait is 251 ms; with a bus timeout of 100 it stays
                    // 100.
                    auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
                    int until = static_cast<int>(std::max<decltype(left)>(left, 0));
                    timeout = timeout < 0 ? until : std::min(timeout, until);
                }
                pollfd fds[2] = {{data.fd, data.events, 0}, {wake_, POLLIN, 0}};
                ::poll(fds, 2, timeout);
                if (fds[1].revents & POLLIN) return;
            }
        } catch (const sdbus::Error&) {
        }
    });
}

// The write wakes the thread from poll, and the join comes before anything it uses is released.
FakeWatcher::~FakeWatcher() {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    thread_.join();
    ::close(wake_);
    // The object is registered on the connection, so it goes first.
    object_.reset();
    connection_.reset();
}

std::vector<FakeWatcher::Registration> FakeWatcher::registrations() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

TrayClient::TrayClient(const std::string& bus_address, const std::string& service) {
    connection_ = sdbus::createSessionBusConnectionWithAddress(bus_address);
    item_ = sdbus::createProxy(*connection_, service, "/StatusNotifierItem");
    item_->finishRegistration();
    // The menu's path comes from the item itself, so the icon must already be on the bus; an error
    // here leaves the constructor as an exception.
    auto path = item_property("Menu").get<sdbus::ObjectPath>();
    menu_ = sdbus::createProxy(*connection_, service, path);
    menu_->finishRegistration();
    bus_ = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bus_->finishRegistration();
}

// Defined here, where the sdbus types are complete; the proxies, declared after the connection,
// are destroyed before it.
TrayClient::~TrayClient() = default;

sdbus::Variant TrayClient::item_property(const std::string& name) {
    return item_->getProperty(name).onInterface("org.kde.StatusNotifierItem");
}

std::vector<platform::TrayPixmap> TrayClient::icon_pixmaps() {
    using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
    std::vector<platform::TrayPixmap> out;
    // The variant must hold exactly an array of two integers and a byte array each, or get throws.
    for (const Pixmap& p : item_property("IconPixmap").get<std::vector<Pixmap>>())
        out.push_back({std::get<0>(p), std::get<1>(p), std::get<2>(p)});
    return out;
}

// Asks from the root (0) to unlimited depth (-1) with all properties, but reads only the root's
// direct children; a child without a label makes at throw.
std::vector<std::string> TrayClient::menu_labels() {
    using Properties = std::map<std::string, sdbus::Variant>;
    using Layout = sdbus::Struct<std::int32_t, Properties, std::vector<sdbus::Variant>>;
    std::uint32_t revision = 0;
    Layout layout;
    menu_->callMethod("GetLayout").onInterface("com.canonical.dbusmenu")
        .withArguments(std::int32_t{0}, std::int32_t{-1}, std::vector<std::string>{})
        .storeResultsTo(revision, layout);
    std::vector<std::string> labels;
    for (const sdbus::Variant& child : std::get<2>(layout)) {
        Layout item = child.get<Layout>();
        labels.push_back(std::get<1>(item).at("label").get<std::string>());
    }
    return labels;
}

std::string TrayClient::event(std::int32_t id, const std::string& event) {
    try {
        // The call is sent when this statement's temporary is destroyed, still inside the try, so
        // a refusal is caught below.
        menu_->callMethod("Event").onInterface("com.canonical.dbusmenu")
            .withArguments(id, event, sdbus::Variant(std::int32_t{0}), std::uint32_t{0});
        return "";
    } catch (const sdbus::Error& e) {
        return e.getName();
    }
}

// The message is built by hand because each method takes other arguments; a name not listed is
// sent with none.
std::string TrayClient::call_menu(const std::string& method, std::int32_t id) {
    try {
        auto call = menu_->createMethodCall("com.canonical.dbusmenu", method);
        const std::vector<std::int32_t> ids{id};
        const std::vector<std::string> all_properties;
        if (method == "GetLayout")
            call << id << std::int32_t{-1} << all_properties;
        else if (method == "GetProperty")
            call << id << std::string("label");
        else if (method == "AboutToShow")
            call << id;
        else if (method == "Event")
            call << id << std::string("clicked") << sdbus::Variant(std::int32_t{0}) << std::uint32_t{0};
        else if (method == "GetGroupProperties")
            call << ids << all_properties;
        else if (method == "AboutToShowGroup")
            call << ids;
        else if (method == "EventGroup")
            call << std::vector{sdbus::make_struct(id, std::string("clicked"), sdbus::Variant(std::int32_t{0}),
                                                   std::uint32_t{0})};
        menu_->callMethod(call);
        return "";
    } catch (const sdbus::Error& e) {
        return e.getName();
    }
}

// Asks the bus daemon, not the icon, so it also works once the icon has gone.
bool TrayClient::has_owner(const std::string& name) {
    bool owned = false;
    bus_->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
    return owned;
}

} // namespace testing_support
