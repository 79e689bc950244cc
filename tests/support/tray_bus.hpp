#pragma once
// A session bus of the test's own, a fake notification area (a StatusNotifierWatcher that records the
// icons registered with it) and a client that works the icon's menu as a panel does.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/tray.hpp"
#include "support/temp_dir.hpp"

namespace sdbus {
class IConnection;
class IObject;
class IProxy;
class Variant;
} // namespace sdbus

namespace testing_support {

// A dbus-daemon of the test's own, ended with the object.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    // Empty when the daemon did not start.
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string address_;
};

// A StatusNotifierWatcher on the bus, serving on a thread of its own until it is destroyed (which
// takes its name off the bus, as a panel that ends).
class FakeWatcher {
public:
    struct Registration {
        std::string service; // as given
        std::string sender;  // the registering connection's unique name
    };
    // `answer` false: registrations are taken and never answered (a hung panel). Otherwise each is
    // answered `answer_after` after it came (a slow panel), at once by default.
    explicit FakeWatcher(const std::string& bus_address, bool answer = true,
                         std::chrono::milliseconds answer_after = std::chrono::milliseconds(0));
    ~FakeWatcher();
    FakeWatcher(const FakeWatcher&) = delete;
    FakeWatcher& operator=(const FakeWatcher&) = delete;
    // The registrations so far (each recorded once it has been answered).
    std::vector<Registration> registrations() const;

private:
    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IObject> object_;
    int wake_ = -1;
    std::thread thread_;
};

// Works an icon's item and menu by the icon's bus name, with calls that wait for their answers.
class TrayClient {
public:
    TrayClient(const std::string& bus_address, const std::string& service);
    ~TrayClient();
    // A property of the item (org.kde.StatusNotifierItem).
    sdbus::Variant item_property(const std::string& name);
    std::vector<platform::TrayPixmap> icon_pixmaps();
    // The labels of the menu's items, top to bottom, as GetLayout of the whole menu gives them.
    std::vector<std::string> menu_labels();
    // Event(id, event, 0, 0) on the menu; the error name of a refused call, empty when accepted.
    std::string event(std::int32_t id, const std::string& event = "clicked");
    // Calls a method of the menu about the item `id` (GetLayout, GetProperty of its label, AboutToShow,
    // Event "clicked", or the Group form of one of these with that one id); the error name of a refused
    // call, empty when accepted.
    std::string call_menu(const std::string& method, std::int32_t id);
    // Whether `name` has an owner on the bus.
    bool has_owner(const std::string& name);

private:
    std::unique_ptr<sdbus::IConnection> connection_;
    std::unique_ptr<sdbus::IProxy> item_;
    std::unique_ptr<sdbus::IProxy> menu_;
    std::unique_ptr<sdbus::IProxy> bus_;
};

} // namespace testing_support
