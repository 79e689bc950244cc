#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/error.hpp"
#include "platform/autostart.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace {

std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Reads an Exec value back the way a desktop does: the string escapes first, then the field codes
// (only %% here), then the command line's quoting. The program and its arguments.
std::vector<std::string> unquote_exec(const std::string& value) {
    std::string s;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) {
            char n = value[++i];
            s += n == 's' ? ' ' : n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n;
        } else {
            s += value[i];
        }
    }
    std::string t;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%') {
            EXPECT_TRUE(i + 1 < s.size() && s[i + 1] == '%') << "a field code in " << value;
            ++i;
        }
        t += s[i];
    }
    std::vector<std::string> args;
    std::string arg;
    bool quoted = false, any = false;
    for (size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            } else if (c == '\\' && i + 1 < t.size() && std::string("\"`$\\").find(t[i + 1]) != std::string::npos) {
                arg += t[++i];
            } else {
                EXPECT_TRUE(std::string("`$\\").find(c) == std::string::npos) << "unescaped " << c << " in " << value;
                arg += c;
            }
        } else if (c == '"') {
            quoted = any = true;
        } else if (c == ' ') {
            if (any) args.push_back(arg);
            arg.clear();
            any = false;
        } else {
            arg += c;
            any = true;
        }
    }
    if (any) args.push_back(arg);
    return args;
}

} // namespace

TEST(Autostart, TheExecValueGivesThePathAndTheSwitchBack) {
    const std::string paths[] = {
        "/opt/vellumry/vellumry",
        "/home/me/My Books/vellumry",
        "/tmp/a\"b/vellumry",
        "/tmp/$HOME/vellumry",
        "/tmp/`id`/vellumry",
        "/tmp/100%/%u/vellumry",
        "/tmp/back\\slash\\/vellumry",
        "/tmp/書架 工具/vellumry",
        "/tmp/a'b;c&d|e<f>g*h?i#j~k(l)m/vellumry",
    };
    for (const std::string& path : paths) {
        std::string value = platform::desktop_exec_value(path);
        EXPECT_EQ(unquote_exec(value), (std::vector<std::string>{path, "--background"})) << value;
    }
    EXPECT_EQ(platform::desktop_exec_value("/a b/vellumry"), "\"/a b/vellumry\" --background");
    EXPECT_EQ(platform::desktop_exec_value("/a\"$`\\%/v"), "\"/a\\\\\"\\\\$\\\\`\\\\\\\\%%/v\" --background");
}

TEST(Autostart, ControlCharactersAndInvalidUtf8AreRefused) {
    for (std::string path : {std::string("/tmp/line\nbreak/vellumry"), std::string("/tmp/tab\t/vellumry"),
                             std::string("/tmp/del\x7f/vellumry"), std::string("/tmp/\xff/vellumry")}) {
        EXPECT_THROW(platform::desktop_exec_value(path), core::Error) << path;
        testing_support::TempDir dir;
        EXPECT_THROW(platform::write_autostart_entry(path, (dir / "autostart").string()), core::Error);
        EXPECT_FALSE(std::filesystem::exists(dir / "autostart" / "vellumry-autorun.desktop"));
    }
}

TEST(Autostart, TheEntryIsWrittenWholeIntoTheUsersAutostartFolder) {
    testing_support::TempDir dir;
    struct Case {
        std::optional<std::string> xdg_config_home;
        std::filesystem::path folder;
    };
    const Case cases[] = {
        {(dir / "cfg").string(), dir / "cfg" / "autostart"},
        {std::nullopt, dir / "home" / ".config" / "autostart"},
        {std::string("relative/cfg"), dir / "home" / ".config" / "autostart"},
        {std::string(""), dir / "home" / ".config" / "autostart"},
    };
    for (const Case& c : cases) {
        testing_support::ScopedEnv home("HOME", (dir / "home").string());
        testing_support::ScopedEnv config("XDG_CONFIG_HOME", c.xdg_config_home);
        std::string written = platform::write_autostart_entry("/opt/My Books/vellumry");
        EXPECT_EQ(written, (c.folder / "vellumry-autorun.desktop").string());
        EXPECT_EQ(read_file(written), "[Desktop Entry]\n"
                                      "Type=Application\n"
                                      "Name=Vellumry AutoRun\n"
                                      "Exec=\"/opt/My Books/vellumry\" --background\n"
                                      "X-GNOME-Autostart-enabled=true\n");
        struct stat st{};
        ASSERT_EQ(::stat(written.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0644u);
        ASSERT_EQ(::stat(c.folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << c.folder;
        std::filesystem::remove_all(dir / "cfg");
        std::filesystem::remove_all(dir / "home");
    }
}

TEST(Autostart, WritingTwiceLeavesOneEntryAndAFailedWriteLeavesTheOldOne) {
    testing_support::TempDir dir;
    std::string folder = (dir / "autostart").string();
    platform::write_autostart_entry("/old/vellumry", folder);
    platform::write_autostart_entry("/new/vellumry", folder);
    auto count = [&] {
        return std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator{});
    };
    EXPECT_EQ(count(), 1);
    std::string entry = read_file(dir / "autostart" / "vellumry-autorun.desktop");
    EXPECT_NE(entry.find("Exec=\"/new/vellumry\" --background\n"), std::string::npos);

    platform::fail_next_autostart_write("[Errno 28] No space left on device");
    try {
        platform::write_autostart_entry("/newer/vellumry", folder);
        ADD_FAILURE() << "the write did not fail";
    } catch (const core::Error& e) {
        EXPECT_NE(std::string(e.what()).find("[Errno 28] No space left on device"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("vellumry-autorun.desktop"), std::string::npos);
    }
    EXPECT_EQ(read_file(dir / "autostart" / "vellumry-autorun.desktop"), entry);
    EXPECT_EQ(count(), 1) << "no temporary left behind";
    // A folder that is a file cannot take the entry.
    std::ofstream(dir / "file").put('x');
    EXPECT_THROW(platform::write_autostart_entry("/v/vellumry", (dir / "file").string()), core::Error);
}
