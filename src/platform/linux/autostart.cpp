#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "core/io.hpp"
#include "core/text.hpp"
#include "platform/autostart.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

std::mutex fault_mutex;
std::optional<std::string> next_fault;

std::optional<std::string> take_fault() {
    std::lock_guard lock(fault_mutex);
    std::optional<std::string> fault;
    fault.swap(next_fault);
    return fault;
}

[[noreturn]] void fail(int e, const std::string& path) {
    throw core::Error("[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + path + "'", "OSError");
}

std::string home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    throw core::Error("no home folder for the autostart entry", "OSError");
}

// $XDG_CONFIG_HOME/autostart; an unset or relative value counts as ~/.config.
std::string default_folder() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base = config && config[0] == '/' ? std::string(config) : join_path(home_dir(), ".config");
    return join_path(base, "autostart");
}

// Makes `folder` and its missing parents, each private to the user.
void make_folders(const std::string& folder) {
    if (folder.empty()) return;
    struct stat st{};
    if (::stat(folder.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) fail(ENOTDIR, folder);
        return;
    }
    std::string parent = folder;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    size_t slash = parent.rfind('/');
    if (slash != std::string::npos && slash > 0) make_folders(parent.substr(0, slash));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(errno, folder);
}

} // namespace

std::string program_in(const std::string& root_dir) { return join_path(root_dir, "vellumry"); }

namespace {

// `text` as one argument of an Exec value: in double quotes, with a backslash before each of
// " ` $ \ (the quoting of the Desktop Entry rules), and then every backslash doubled, since the
// value is a string whose own escape character is the backslash. A percent sign is doubled, as a
// literal one must be.
std::string quoted_argument(const std::string& text) {
    std::string quoted = "\"";
    for (char c : text) {
        switch (c) {
        case '"': quoted += "\\\\\""; break;
        case '`': quoted += "\\\\`"; break;
        case '$': quoted += "\\\\$"; break;
        case '\\': quoted += "\\\\\\\\"; break;
        case '%': quoted += "%%"; break;
        default: quoted += c;
        }
    }
    return quoted + "\"";
}

} // namespace

std::optional<std::string> autostart_refusal(const std::string& program) {
    if (!core::is_valid_utf8(program)) return "程式的路徑不是有效的 UTF-8 文字";
    // The entry's string escapes could carry a line break, but not every desktop reads them back
    // into one program path: such a path is no path to start at log-on.
    for (char c : program) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return "程式的路徑含有控制字元";
    }
    return std::nullopt;
}

std::string autostart_command(const std::string& program) {
    if (std::optional<std::string> refusal = autostart_refusal(program)) throw core::Error(*refusal, "ValueError");
    // GLib checks the program before it expands the field codes: its first word, taken as it stands
    // (a doubled percent sign still doubled), must name a program that exists. A path with a percent
    // sign is therefore handed to the shell as an argument, and the shell starts it by that path.
    if (program.find('%') == std::string::npos) return quoted_argument(program) + " --background";
    return "/bin/sh -c " + quoted_argument("exec \"$0\" --background") + " " + quoted_argument(program);
}

std::string write_autostart_entry(const std::string& program, const std::string& folder_given) {
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Vellumry AutoRun\n"
                       "Exec=" + autostart_command(program) + "\n"
                       "X-GNOME-Autostart-enabled=true\n";
    std::string folder = folder_given.empty() ? default_folder() : folder_given;
    make_folders(folder);
    std::string path = join_path(folder, "vellumry-autorun.desktop");
    static std::atomic<unsigned> counter{0};
    std::string temporary = join_path(folder, ".vellumry-autorun.desktop.tmp-" + std::to_string(::getpid()) + "-" +
                                                  std::to_string(++counter));
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fail(errno, temporary);
    int e = 0;
    std::optional<std::string> fault = take_fault();
    if (!fault) {
        e = core::write_all(fd, text);
        if (e == 0 && ::fchmod(fd, 0644) != 0) e = errno;
        if (e == 0 && ::fsync(fd) != 0) e = errno;
    }
    if (::close(fd) != 0 && e == 0) e = errno;
    if (fault) {
        ::unlink(temporary.c_str());
        throw core::Error(*fault + ": '" + path + "'", "OSError");
    }
    if (e == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(temporary.c_str());
        fail(e, path);
    }
    // The rename itself is made lasting with the folder.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return path;
}

void fail_next_autostart_write(std::string error_text) {
    std::lock_guard lock(fault_mutex);
    next_fault = std::move(error_text);
}

} // namespace platform
