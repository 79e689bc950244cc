/*
 * Checks the desktop entry that starts the program at login, from quoting its path to putting the
 * file on disk. The first test lets GLib launch the written entry and compares the arguments that
 * arrive, so quoting is judged by a real reader of the format. The others cover refused paths, the
 * choice of folder, the exact content and permissions, and a failed write. Entries go into
 * temporary folders, either passed in directly or reached through changed environment variables.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/error.hpp"
#include "platform/autostart.hpp"
#include "support/glib_launch.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

using testing_support::read_bytes;

TEST(Autostart, GlibStartsTheProgramByItsExactPathWithTheSwitch) {
    // Each a program folder; GLib reads the written entry and starts what it names.
    const std::string folders[] = {
        "vellumry",
        "My Books",
        "a\"b",
        "$HOME",
        "`id`",
        "100%",
        "%u/%%/%",
        "back\\slash\\",
        "書架 工具",
        "it's",
        "a'b;c&d|e<f>g*h?i#j~k(l)m=n",
        "all \" $ ` \\ ' % 書 at once%",
    };
    testing_support::TempDir dir;
    int n = 0;
    // The counter gives each name its own case and started folders, so one launch cannot be
    // mistaken for another.
    for (const std::string& name : folders) {
        std::filesystem::path folder = dir / ("case" + std::to_string(++n)) / name;
        testing_support::put_recording_program(folder);
        std::string program = (folder / "vellumry").string();
        std::string entry = platform::write_autostart_entry(program, (dir / "autostart").string());
        auto launched = testing_support::launch_with_glib(entry, dir / ("started" + std::to_string(n)));
        EXPECT_EQ(launched.status, 0) << name << ": " << launched.gio_output << read_bytes(entry);
        // The path must survive the quoting of the Exec line and the desktop format's % codes. A
        // bare "%u" would be taken as a placeholder, so a percent sign has to be doubled to arrive
        // as one. The program must see its path as a single argument followed by the switch.
        EXPECT_EQ(launched.started, (std::vector<std::string>{program, "--background"})) << name << "\n" << read_bytes(entry);
    }
    // The common case reads as the path in quotes and the switch.
    EXPECT_EQ(platform::autostart_command("/a b/vellumry"), "\"/a b/vellumry\" --background");
}

TEST(Autostart, ControlCharactersAndInvalidUtf8AreRefused) {
    // The byte 0xff cannot occur in valid UTF-8; the other three paths contain a newline, a tab
    // and the DEL character.
    for (std::string path : {std::string("/tmp/line\nbreak/vellumry"), std::string("/tmp/tab\t/vellumry"),
                             std::string("/tmp/del\x7f/vellumry"), std::string("/tmp/\xff/vellumry")}) {
        EXPECT_THROW(platform::autostart_command(path), core::Error) << path;
        // autostart_refusal reports the same refusal as a value, for callers that want to ask
        // without catching an exception.
        EXPECT_TRUE(platform::autostart_refusal(path).has_value()) << path;
        testing_support::TempDir dir;
        EXPECT_THROW(platform::write_autostart_entry(path, (dir / "autostart").string()), core::Error);
        // The refusal must come before any entry is created, so no file may appear under the final
        // name.
        EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "vellumry-autorun.desktop"));
    }
}

TEST(Autostart, TheEntryIsWrittenWholeIntoTheUsersAutostartFolder) {
    testing_support::TempDir dir;
    struct Case {
        std::optional<std::string> xdg_config_home;
        std::filesystem::path folder;
    };
    // An absolute XDG_CONFIG_HOME is used as it stands; the absent, relative and empty values fall
    // back to .config under HOME.
    const Case cases[] = {
        {(dir / "cfg").string(), dir / "cfg" / "autostart"},
        {std::nullopt, dir / "home" / ".config" / "autostart"},
        {std::string("relative/cfg"), dir / "home" / ".config" / "autostart"},
        {std::string(""), dir / "home" / ".config" / "autostart"},
    };
    for (const Case& c : cases) {
        testing_support::ScopedEnv home("HOME", (dir / "home").string());
        testing_support::ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config_home);
        // Called without a folder, the function works it out from the environment, which the two
        // guards change for this pass of the loop.
        std::string written = platform::write_autostart_entry("/opt/My Books/vellumry");
        EXPECT_EQ(written, (c.folder / "vellumry-autorun.desktop").string());
        EXPECT_EQ(read_bytes(written), "[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=Vellumry AutoRun\n"
                                      "Exec=\"/opt/My Books/vellumry\" --background\n"
                                      "X-GNOME-Autostart-enabled=true\n");
        struct stat st{};
        ASSERT_EQ(::stat(written.c_str(), &st), 0);
        // The mask drops the file type bits of st_mode. The entry is readable by everyone, while
        // the folder created for it is open to its owner only.
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        ASSERT_EQ(::stat(c.folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.folder;
        // Three rows use the same home folder; removing it makes each write create the folders
        // again, so the 0700 check sees a new folder each time.
        std::filesystem::remove_all(dir / "cfg");
        std::filesystem::remove_all(dir / "home");
    }
}

TEST(Autostart, WritingTwiceLeavesOneEntryAndAFailedWriteLeavesTheOldOne) {
    testing_support::TempDir dir;
    std::string folder = (dir / "autostart").string();
    platform::write_autostart_entry("/old/vellumry", folder);
    platform::write_autostart_entry("/new/vellumry", folder);
    // Counts directory entries of whatever name, so a leftover temporary file would show up as
    // well as a second entry.
    auto count = [&] {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{});
    };
    EXPECT_EQ(count(), 1);
    std::string entry = read_bytes(dir / "autostart" / "vellumry-autorun.desktop");
    EXPECT_NE(entry.find("Exec=\"/new/vellumry\" --background\n"), std::string::npos);

    platform::fail_next_autostart_write("[Errno 28] No space left on device");
    try {
        platform::write_autostart_entry("/newer/vellumry", folder);
        // Without this line the test would pass silently if the write raised no exception.
        ADD_FAILURE() << "the write did not fail";
    } catch (const core::Error& e) {
        EXPECT_NE(std::string(e.what()).find("[Errno 28] No space left on device"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("vellumry-autorun.desktop"), std::string::npos);
    }
    // The failed write must leave the previous entry byte for byte, so a login still starts
    // /new/vellumry.
    EXPECT_EQ(read_bytes(dir / "autostart" / "vellumry-autorun.desktop"), entry);
    EXPECT_EQ(count(), 1) << "no temporary left behind";
    // A folder that is a file cannot take the entry.
    std::ofstream(dir / "file").put('x');
    EXPECT_THROW(platform::write_autostart_entry("/v/vellumry", (dir / "file").string()), core::Error);
}
