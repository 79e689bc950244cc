// The start-with-the-system entry as the Linux desktop reads it: the XDG autostart file the program
// writes, started the way a GLib desktop starts it at log-on. (The Windows Run value has tests of its own,
// with the Windows side of the entry.)
#include <gtest/gtest.h>

#include <filesystem>

#include "core/error.hpp"
#include "platform/autostart.hpp"
#include "shell/program.hpp"
#include "shell/vellumry.hpp"
#include "support/app_run.hpp"
#include "support/focus_requests.hpp"
#include "support/glib_launch.hpp"
#include "support/temp_dir.hpp"

using testing_support::AppRun;
using testing_support::read_bytes;

TEST(BackgroundService, TheAutostartEntryThenTheBoxAndTheFocus) {
    AppRun r;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& h = app.host();
        h.call({"toplevel", ".settings"});
        testing_support::FocusRequests focus(h);
        testing_support::put_recording_program(r.folder.root());
        app.add_vellumry_to_background_program(".settings");
        std::filesystem::path entry = r.autostart / "autostart" / "vellumry-autorun.desktop";
        std::string text = read_bytes(entry);
        std::string program = r.folder.root() + "/vellumry";
        EXPECT_NE(text.find("Exec=\"" + program + "\" --background\n"), std::string::npos) << text;
        // What a GLib desktop starts at log-on.
        auto launched = testing_support::launch_with_glib(entry, r.autostart / "started");
        EXPECT_EQ(launched.status, 0) << launched.gio_output;
        EXPECT_EQ(launched.started, (std::vector<std::string>{program, "--background"})) << text;
        ASSERT_EQ(r.fake.calls.size(), 1u);
        EXPECT_EQ(r.fake.calls[0].kind, "info");
        EXPECT_EQ(r.fake.calls[0].title, "資訊");
        EXPECT_EQ(r.fake.calls[0].text, "加入開機啟動項成功!");
        EXPECT_EQ(focus.asked, std::vector<std::string>{"-force .settings"});
        // A failed write: raised, no box.
        platform::fail_next_autostart_write("[Errno 5] Input/output error");
        EXPECT_THROW(app.add_vellumry_to_background_program(".settings"), core::Error);
        EXPECT_EQ(r.fake.calls.size(), 1u);
        EXPECT_EQ(read_bytes(entry), text);
        // A program folder that no entry can start: refused with the box, nothing written.
        shell::set_program_root(r.folder.root() + "/line\nbreak");
        app.add_vellumry_to_background_program(".settings");
        shell::set_program_root(r.folder.root());
        ASSERT_EQ(r.fake.calls.size(), 2u);
        EXPECT_EQ(r.fake.calls[1].kind, "error");
        EXPECT_EQ(r.fake.calls[1].title, "錯誤");
        EXPECT_EQ(r.fake.calls[1].text, "加入開機啟動項失敗! 程式的路徑含有控制字元");
        EXPECT_EQ(focus.asked, (std::vector<std::string>{"-force .settings", "-force .settings"}));
        EXPECT_EQ(read_bytes(entry), text);
    });
}
