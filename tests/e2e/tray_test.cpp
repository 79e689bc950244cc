// The built program's tray icon on a session bus of the test's own, with a fake notification area.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sdbus-c++/sdbus-c++.h>

#include "support/program_run.hpp"
#include "support/tray_bus.hpp"
#include "support/x_windows.hpp"

using namespace testing_support;

TEST(TrayIcon, QuitFromTheMenuEndsTheProgramWithStatusZeroAndTakesTheIconAway) {
    PrivateDisplay screen;
    ASSERT_TRUE(screen.ok()) << "no Xvfb";
    PrivateBus bus;
    ASSERT_FALSE(bus.address().empty()) << "no dbus-daemon";
    // On the bus before the program starts, so the icon finds a notification area at once and its
    // registration is recorded here.
    FakeWatcher watcher(bus.address());
    ProgramInstall install;
    Process p(install.exe(), {}, "/", install.dir().path(),
              {{"DISPLAY", screen.name()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}});
    ASSERT_TRUE(eventually([&] { return !watcher.registrations().empty(); })) << p.err();
    const std::string service = watcher.registrations()[0].service;
    // The name is made of the process's pid and a 1, so a program with pid 4321 registers as
    // org.kde.StatusNotifierItem-4321-1.
    EXPECT_EQ(service, "org.kde.StatusNotifierItem-" + std::to_string(p.pid()) + "-1");
    TrayClient client(bus.address(), service);
    EXPECT_EQ(client.menu_labels(), (std::vector<std::string>{"打開視窗", "重新啟動排程", "退出"}));
    EXPECT_EQ(client.item_property("Title").get<std::string>(), "Vellumry工具");

    // Event 3 goes with 退出, the third label; the program then has five seconds to end by itself.
    EXPECT_EQ(client.event(3), "");
    EXPECT_EQ(p.wait(std::chrono::seconds(5)), 0) << p.err();
    EXPECT_EQ(p.err(), "");
    EXPECT_NE(p.out().find("[info]背景程式已創建\n"), std::string::npos) << p.out();
    // Asked after the process has ended, since the bus drops a connection's names when it closes.
    EXPECT_FALSE(client.has_owner(service));
}
