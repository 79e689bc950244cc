// The tray icon on a session bus of each test's own, with a fake notification area and a panel's
// client: registration, properties, the menu and its actions, and what happens without either.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sdbus-c++/sdbus-c++.h>
#include <stdexcept>
#include <thread>

#include "background/tray.hpp"
#include "core/stop_list.hpp"
#include "imaging/picture.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/tray_bus.hpp"

using testing_support::CaptureLog;
using testing_support::eventually;
using testing_support::FakeWatcher;
using testing_support::lines_of;
using testing_support::PrivateBus;
using testing_support::TrayClient;

namespace {

// Built from the source folder given at compile time, so the tests find the icon whatever folder
// they are run from.
const std::string vellumry_ico = std::string(VELLUMRY_SOURCE_DIR) + "/assets/vellumry.ico";
// The tray thread runs inside the test process, so the process id in its bus name is the one
// getpid() gives here.
const std::string service = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-1";

// What the tray thread did, as its callbacks saw it.
struct Record {
    // Guards calls and threads, which the tray thread appends to while the test reads them.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;
    // Written without the lock, but before the close handler's add(): a test that has found "close
    // handler" through seen() can read it, as the lock taken in between orders the two.
    std::thread::id tray_thread;
    std::atomic<bool> shown{false};
    // Counts the calls of the callback, so a test can tell a single change from an icon that came,
    // went and came again.
    std::atomic<int> shown_changes{0};

    // Both lists grow under one lock, so threads[i] is the thread that made calls[i].
    void add(const std::string& what) {
        std::lock_guard lock(mutex);
        calls.push_back(what);
        threads.push_back(std::this_thread::get_id());
    }
    // Returns a copy, so the caller can compare it while the tray thread goes on recording. It
    // takes the mutex itself and must not be called with the mutex held.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return calls;
    }
};

// The tray thread of a run, with every action recorded.
class TrayRun {
public:
    // The callbacks hold the address of this object, so it has to stay where it is for as long as
    // the thread runs.
    TrayRun(const std::string& bus_address, bool with_debug_item, std::string icon_path = vellumry_ico) {
        background::TraySetup setup;
        setup.install_close_handler = [this] {
            record.tray_thread = std::this_thread::get_id();
            record.add("close handler");
        };
        setup.actions.show_window = [this] { record.add("show_window"); };
        setup.actions.reset_schedule_thread = [this] { record.add("reset_schedule_thread"); };
        setup.actions.quit_vellumry = [this] { record.add("quit_vellumry"); };
        // Without the flag the action stays an empty function, and it is the empty function that
        // leaves the item out of the menu.
        if (with_debug_item) setup.actions.open_debug_window = [this] { record.add("open_debug_window"); };
        setup.icon_path = std::move(icon_path);
        setup.place.bus_address = bus_address;
        setup.shown = [this](bool shown) {
            record.shown = shown;
            ++record.shown_changes;
        };
        // The thread gets its own copy of setup, since the local one is gone when the constructor
        // returns.
        thread_ = core::OwnedThread([setup](std::stop_token stop) { background::tray_main(setup, stop); });
    }
    // Stops the thread as the end of the run does; whether it ended within `budget` (generous: a thread
    // its stop does not wake would never end, and a loaded machine under a sanitizer may be slow).
    bool stop(std::chrono::milliseconds budget = std::chrono::seconds(10)) {
        // A list of its own with this one entry. The registration has to live until stop_all
        // returns, because an entry whose registration is gone is skipped. stop_all gives the
        // names of what did not end in time, so an empty result means that the thread ended.
        core::StopList list;
        auto registration = list.add(thread_.stop_entry("tray"));
        return list.stop_all(budget).empty();
    }
    // Joins without a stop request first: true means that tray_main returned of its own accord
    // within five seconds.
    bool ended_by_itself() { return thread_.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(5)); }

    Record record;

private:
    // Declared after record and so destroyed before it: the callbacks that the thread holds write
    // to record.
    core::OwnedThread thread_;
};

size_t count_warnings(const std::string& text) {
    size_t n = 0;
    // rfind with position 0 matches at the start of the line and nowhere else, so a "[warn]"
    // inside a message does not count.
    for (const std::string& line : lines_of(text)) n += line.rfind("[warn]", 0) == 0;
    return n;
}

} // namespace

TEST(TrayMenu, HasTheItemsInOrderAndTheDebugItemOnlyWithItsAction) {
    auto labels = [](const background::TrayActions& actions) {
        std::vector<std::string> out;
        for (const auto& item : background::tray_menu(actions)) out.push_back(item.label);
        return out;
    };
    background::TrayActions actions;
    EXPECT_EQ(labels(actions), (std::vector<std::string>{"打開視窗", "重新啟動排程", "退出"}));
    // An action that does nothing is enough: its being set adds the item, at the end, so the
    // places of the other three do not shift.
    actions.open_debug_window = [] {};
    EXPECT_EQ(labels(actions), (std::vector<std::string>{"打開視窗", "重新啟動排程", "退出", "打開除錯視窗"}));
}

TEST(TrayPixmap, IsArgbInNetworkByteOrder) {
    imaging::Picture picture(2, 1);
    // Two pixels in RGBA order. The alpha byte moves to the front: 11 22 33 44 becomes 44 11 22
    // 33. The second pixel has alpha 0 and still keeps its colour: ff 00 80 00 becomes 00 ff 00
    // 80.
    picture.rgba = {0x11, 0x22, 0x33, 0x44, 0xff, 0x00, 0x80, 0x00};
    platform::TrayPixmap pixmap = background::tray_pixmap(picture);
    EXPECT_EQ(pixmap.width, 2);
    EXPECT_EQ(pixmap.height, 1);
    EXPECT_EQ(pixmap.argb, (std::vector<std::uint8_t>{0x44, 0x11, 0x22, 0x33, 0x00, 0xff, 0x00, 0x80}));
}

TEST(Tray, RegistersWithTheWatcherAndAgainEachTimeOneStarts) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    CaptureLog log;
    auto watcher = std::make_unique<FakeWatcher>(bus.address());
    TrayRun run(bus.address(), false);
    // The watcher records a registration only after answering it: the icon may count as shown first.
    ASSERT_TRUE(eventually([&] { return run.record.shown.load() && !watcher->registrations().empty(); }));
    auto first = watcher->registrations();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].service, service);
    EXPECT_EQ(run.record.seen().front(), "close handler") << "the thread's first step";

    // The panel ends: the icon is gone from the notification area until a new one starts.
    watcher.reset();
    ASSERT_TRUE(eventually([&] { return !run.record.shown.load(); }));
    // A new watcher starts with an empty list, so a registration found in it was made after the
    // restart and is not the first one seen again.
    watcher = std::make_unique<FakeWatcher>(bus.address());
    ASSERT_TRUE(eventually([&] { return run.record.shown.load() && !watcher->registrations().empty(); }));
    auto again = watcher->registrations();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].service, service);
    EXPECT_EQ(again[0].sender, first[0].sender) << "the same connection registers again";
    // Shown at the first registration, gone with the first watcher, shown again with the second.
    EXPECT_EQ(run.record.shown_changes.load(), 3);

    // The client has a connection of its own, so it can still ask about the name after the tray
    // thread has ended.
    TrayClient client(bus.address(), service);
    EXPECT_TRUE(client.has_owner(service));
    EXPECT_TRUE(run.stop());
    EXPECT_FALSE(client.has_owner(service)) << "the icon's name goes with its thread";
    // The stop, too, is told to the shown callback, not just the loss of a watcher.
    EXPECT_FALSE(run.record.shown.load());
    // Neither the panel's restart nor an ordinary stop is worth a log line.
    EXPECT_EQ(log.err(), "");
}

TEST(Tray, WithoutAWatcherWarnsOnceAndComesWhenOneStarts) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    CaptureLog log;
    TrayRun run(bus.address(), false);
    // Waiting for the warning before the watcher starts makes the order certain: the thread has by
    // then found no notification area. With a watcher already there the warning might not come at
    // all.
    ASSERT_TRUE(eventually([&] { return count_warnings(log.err()) == 1; })) << log.err();
    EXPECT_FALSE(run.record.shown.load());
    // A panel started after the program (at log-on, for instance).
    FakeWatcher watcher(bus.address());
    ASSERT_TRUE(eventually([&] { return run.record.shown.load() && !watcher.registrations().empty(); }));
    EXPECT_EQ(watcher.registrations().size(), 1u);
    EXPECT_TRUE(run.stop());
    // Counted again after the stop: neither the late watcher nor the end of the thread added a
    // second warning.
    EXPECT_EQ(count_warnings(log.err()), 1u) << log.err();
    EXPECT_EQ(log.err().find("[err]"), std::string::npos) << log.err();
}

// The session bus as the desktop session names it (the address is left to the environment).
TEST(Tray, WithoutASessionBusWarnsOnceAndEndsAfterInstallingTheCloseHandler) {
    struct Case {
        const char* what;
        std::optional<std::string> address, runtime_dir;
    };
    const Case cases[] = {
        {"an address naming no bus", "unix:path=/nonexistent/bus", "/nonexistent"},
        {"no address, no runtime folder", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both variables are set before the run is made and, being declared earlier, are put back
        // after it is destroyed, so the thread does not see the environment change under it.
        testing_support::ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
        testing_support::ScopedEnv runtime_dir("XDG_RUNTIME_DIR", c.runtime_dir);
        CaptureLog log;
        TrayRun run("", false);
        ASSERT_TRUE(run.ended_by_itself());
        // The close handler is installed even though there is no bus to show an icon on, and
        // nothing else runs.
        EXPECT_EQ(run.record.seen(), (std::vector<std::string>{"close handler"}));
        EXPECT_EQ(count_warnings(log.err()), 1u) << log.err();
        // Together with the count above: the warning is the whole log, with no error line beside
        // it.
        EXPECT_EQ(lines_of(log.err()).size(), 1u) << log.err();
        EXPECT_FALSE(run.record.shown.load());
    }
}

TEST(Tray, APictureThatCannotBeReadEndsTheThreadWithAReportAfterTheCloseHandler) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    CaptureLog log;
    FakeWatcher watcher(bus.address());
    TrayRun run(bus.address(), false, "/nonexistent/vellumry.ico");
    ASSERT_TRUE(run.ended_by_itself());
    EXPECT_EQ(run.record.seen(), (std::vector<std::string>{"close handler"}));
    // The log begins with the error, so no warning about the notification area came before it.
    EXPECT_EQ(log.err().rfind("[err]", 0), 0u) << log.err();
    EXPECT_NE(log.err().find("/nonexistent/vellumry.ico"), std::string::npos) << log.err();
    // A watcher was there to register with, so the empty list shows that the thread gave up before
    // registering.
    EXPECT_TRUE(watcher.registrations().empty());
}

TEST(Tray, ALostBusEndsTheThreadWithAReportAndTheIconCountsAsGone) {
    auto bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus->address().empty()) << "no dbus-daemon";
    CaptureLog log;
    auto watcher = std::make_unique<FakeWatcher>(bus->address());
    TrayRun run(bus->address(), false);
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    // The watcher is replaced once before the bus goes, so the loss meets a thread that has
    // already registered a second time.
    watcher.reset();
    ASSERT_TRUE(eventually([&] { return !run.record.shown.load(); }));
    watcher = std::make_unique<FakeWatcher>(bus->address());
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    bus.reset(); // the session's bus ends under the icon
    // No stop was requested: the lost connection alone has to end the thread.
    ASSERT_TRUE(run.ended_by_itself());
    EXPECT_FALSE(run.record.shown.load());
    EXPECT_EQ(log.err().rfind("[err]", 0), 0u) << log.err();
    watcher.reset();
}

TEST(Tray, AWatcherThatNeverAnswersHoldsNeitherTheThreadNorItsStop) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    CaptureLog log;
    FakeWatcher watcher(bus.address(), /*answer=*/false);
    TrayRun run(bus.address(), false);
    // Waits for the registration and not for shown, which stays false while the watcher gives no
    // answer.
    ASSERT_TRUE(eventually([&] { return watcher.registrations().size() == 1; }));
    // The menu is served meanwhile.
    TrayClient client(bus.address(), service);
    // An empty string means that the call brought no error. Item 1 is show_window, which makes the
    // second record after "close handler".
    EXPECT_EQ(client.event(1), "");
    ASSERT_TRUE(eventually([&] { return run.record.seen().size() == 2; }));
    // Two seconds without an answer count as no notification area.
    ASSERT_TRUE(eventually([&] { return count_warnings(log.err()) == 1; }, std::chrono::seconds(5))) << log.err();
    EXPECT_FALSE(run.record.shown.load());
    // A thread that the stop request does not wake waits on the bus without end (or for the 25 s of an
    // unanswered call): a generous budget tells it apart on a loaded machine too.
    EXPECT_TRUE(run.stop());
}

TEST(Tray, AWatcherThatAnswersLateStillShowsTheIcon) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    CaptureLog log;
    // 2600 ms lies past the two seconds that the thread waits before it warns, so the warning
    // comes about 600 ms ahead of the answer.
    FakeWatcher watcher(bus.address(), /*answer=*/true, /*answer_after=*/std::chrono::milliseconds(2600));
    TrayRun run(bus.address(), false);
    ASSERT_TRUE(eventually([&] { return watcher.registrations().size() == 1; }));
    // Two seconds without an answer: the warning, and no icon counted yet.
    ASSERT_TRUE(eventually([&] { return count_warnings(log.err()) == 1; }, std::chrono::seconds(5))) << log.err();
    // The answer, however late, shows the icon: it counts from then on.
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }, std::chrono::seconds(10)));
    // The one change is the icon coming up: the timeout before it did not report a false of its
    // own.
    EXPECT_EQ(run.record.shown_changes.load(), 1);
    EXPECT_EQ(count_warnings(log.err()), 1) << log.err();
    EXPECT_TRUE(run.stop());
    EXPECT_FALSE(run.record.shown.load());
}

TEST(Tray, ItsPropertiesAndPicturesReadBack) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    FakeWatcher watcher(bus.address());
    TrayRun run(bus.address(), false);
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    TrayClient client(bus.address(), service);
    EXPECT_EQ(client.item_property("Id").get<std::string>(), "Vellumry工具");
    EXPECT_EQ(client.item_property("Title").get<std::string>(), "Vellumry工具");
    EXPECT_EQ(client.item_property("Status").get<std::string>(), "Active");
    EXPECT_EQ(client.item_property("Category").get<std::string>(), "ApplicationStatus");
    EXPECT_FALSE(client.item_property("ItemIsMenu").get<bool>());
    EXPECT_EQ(client.item_property("Menu").get<sdbus::ObjectPath>(), "/MenuBar");
    using Pixmap = sdbus::Struct<std::int32_t, std::int32_t, std::vector<std::uint8_t>>;
    // The fields are icon name, pictures, title and description, so index 2 is the title.
    auto tool_tip = client.item_property("ToolTip").get<sdbus::Struct<std::string, std::vector<Pixmap>, std::string, std::string>>();
    EXPECT_EQ(std::get<2>(tool_tip), "Vellumry工具");

    // The expected pictures come from the same decoding and scaling functions as the program has,
    // so the bytes can be compared exactly, without a tolerance.
    imaging::Picture decoded = imaging::open_picture(vellumry_ico);
    std::vector<platform::TrayPixmap> pixmaps = client.icon_pixmaps();
    ASSERT_EQ(pixmaps.size(), std::size(background::tray_icon_sizes));
    for (size_t i = 0; i < pixmaps.size(); ++i) {
        int size = background::tray_icon_sizes[i];
        SCOPED_TRACE(size);
        EXPECT_EQ(pixmaps[i].width, size);
        EXPECT_EQ(pixmaps[i].height, size);
        imaging::Picture expected = imaging::resize_picture(decoded, size, size);
        // Must stop the test on a mismatch, as the loop below indexes both buffers with the same
        // p.
        ASSERT_EQ(pixmaps[i].argb.size(), expected.rgba.size());
        size_t opaque = 0;
        for (size_t p = 0; p < expected.rgba.size(); p += 4) {
            const std::uint8_t* rgba = &expected.rgba[p];
            const std::uint8_t* argb = &pixmaps[i].argb[p];
            // The same byte order as in the TrayPixmap test, here after the trip over the bus:
            // alpha first, then red, green and blue.
            ASSERT_TRUE(argb[0] == rgba[3] && argb[1] == rgba[0] && argb[2] == rgba[1] && argb[3] == rgba[2])
                << "pixel " << p / 4;
            opaque += argb[0] == 255;
        }
        // The comparison above would also pass if both pictures were blank, so at least one pixel
        // has to be fully opaque.
        EXPECT_GT(opaque, 0u) << "the icon is not all transparent";
    }
}

TEST(Tray, TheMenuListsItsItemsAndRunsThemOnTheTrayThread) {
    struct Case {
        bool with_debug_item;
        std::vector<std::string> labels;
        // In the order of the menu ids: actions[i] belongs to the item with id i + 1.
        std::vector<std::string> actions;
    };
    const Case cases[] = {
        {false, {"打開視窗", "重新啟動排程", "退出"}, {"show_window", "reset_schedule_thread", "quit_vellumry"}},
        {true,
         {"打開視窗", "重新啟動排程", "退出", "打開除錯視窗"},
         {"show_window", "reset_schedule_thread", "quit_vellumry", "open_debug_window"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.with_debug_item);
        PrivateBus bus;
        ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
        FakeWatcher watcher(bus.address());
        TrayRun run(bus.address(), c.with_debug_item);
        ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
        TrayClient client(bus.address(), service);
        EXPECT_EQ(client.menu_labels(), c.labels);
        // Pointing at an item, or opening the menu, runs nothing.
        EXPECT_EQ(client.event(1, "hovered"), "");
        // Id 0 is the menu itself, the root above the items.
        EXPECT_EQ(client.event(0, "opened"), "");
        for (size_t i = 0; i < c.actions.size(); ++i) EXPECT_EQ(client.event(static_cast<std::int32_t>(i + 1)), "");
        std::vector<std::string> expected{"close handler"};
        expected.insert(expected.end(), c.actions.begin(), c.actions.end());
        // The records are waited for, not taken as complete once the calls have returned. Had the
        // hover or the opening run something, the list would differ from the expected one.
        ASSERT_TRUE(eventually([&] { return run.record.seen().size() == expected.size(); }));
        EXPECT_EQ(run.record.seen(), expected);
        // Taken after the last call of seen(), which locks the same mutex: std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard lock(run.record.mutex);
        for (std::thread::id id : run.record.threads) EXPECT_EQ(id, run.record.tray_thread);
        // Rules out that the ids above agree just because everything ran on the test's own thread.
        EXPECT_NE(run.record.tray_thread, std::this_thread::get_id());
    }
}

TEST(Tray, BadMenuIdsAreRefusedAndRunNothing) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    CaptureLog log;
    FakeWatcher watcher(bus.address());
    TrayRun run(bus.address(), false);
    ASSERT_TRUE(eventually([&] { return run.record.shown.load(); }));
    TrayClient client(bus.address(), service);
    // The error name that a refused call brings back, where a call that succeeds gives an empty
    // string.
    const std::string refused = "org.freedesktop.DBus.Error.InvalidArgs";
    // The Group forms answer for the ids they know and list the others.
    const std::pair<const char*, bool> methods[] = {
        {"GetLayout", true},          {"GetProperty", true},         {"AboutToShow", true},
        {"Event", true},              {"EventGroup", true},          {"GetGroupProperties", false},
        {"AboutToShowGroup", false},
    };
    // Without the debug item the valid ids are 0 to 3. So 4, which the debug item would have, is
    // the first bad one, and the others reach to both ends of the 32-bit range. Seven methods with
    // six ids make 42 calls.
    for (auto [method, refuses] : methods)
        for (std::int32_t id : {-1, 4, 5, 1000000, INT_MIN, INT_MAX}) {
            SCOPED_TRACE(std::string(method) + " " + std::to_string(id));
            EXPECT_EQ(client.call_menu(method, id), refuses ? refused : "");
        }
    // Still serving, and nothing was run.
    EXPECT_EQ(client.menu_labels().size(), 3u);
    // The same method that refused the bad ids takes a good one: id 2 is reset_schedule_thread.
    EXPECT_EQ(client.call_menu("EventGroup", 2), "");
    ASSERT_TRUE(eventually([&] { return run.record.seen().size() == 2; }));
    // The exact list shows that none of the bad ids ran an action: the one record after the close
    // handler comes from the good call just made.
    EXPECT_EQ(run.record.seen(), (std::vector<std::string>{"close handler", "reset_schedule_thread"}));
    EXPECT_EQ(log.err(), "");
}

TEST(Tray, AFailingActionIsReportedAndTheMenuGoesOn) {
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    CaptureLog log;
    FakeWatcher watcher(bus.address());
    std::atomic<int> shows{0};
    // Set up by hand, as TrayRun's actions just record and do not throw. The close handler and the
    // shown callback are left unset, which is why the test waits for the registration instead of
    // for shown.
    background::TraySetup setup;
    setup.actions.reset_schedule_thread = [] { throw std::runtime_error("scheduler broke"); };
    setup.actions.show_window = [&] { ++shows; };
    setup.icon_path = vellumry_ico;
    setup.place.bus_address = bus.address();
    // Declared after shows and so destroyed before it, as the show_window action holds a reference
    // to the counter.
    core::OwnedThread thread([setup](std::stop_token stop) { background::tray_main(setup, stop); });
    ASSERT_TRUE(eventually([&] { return watcher.registrations().size() == 1; }));
    TrayClient client(bus.address(), service);
    // The caller sees no error although the action throws: the failure goes to the log and not
    // into the reply.
    EXPECT_EQ(client.event(2), "");
    EXPECT_EQ(client.event(1), "");
    // Item 1 was chosen after the failing one, so its running shows that the thread outlived the
    // exception.
    ASSERT_TRUE(eventually([&] { return shows.load() == 1; }));
    // The whole log is one line, with the item's label and the text of the exception.
    EXPECT_EQ(log.err(), "[err]系統匣選單項目 重新啟動排程 失敗: scheduler broke\n");
}
