/*
 * Gives network folders drive letters by making symbolic links, each named by one letter, in a
 * single folder. map() first finds the local folder: a "//server/share" path goes through gio
 * mount and gio info, a path inside a GVfs network mount is used after tidying, and any other must
 * lie on a file system whose statfs type is accepted. It then returns a letter that already leads
 * there, or makes the link for the letter asked for. Programs and the file system type are reached
 * through objects handed to the constructor.
 */
#include "platform/linux/net_drive.hpp"

#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "core/text.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace posix {
namespace {

// statfs magic numbers of the network file systems (and FUSE, which gvfs and sshfs mount through).
constexpr long long cifs_magic = 0xFF534D42;
constexpr long long smb2_magic = 0xFE534D42;
constexpr long long nfs_magic = 0x6969;
constexpr long long fuse_magic = 0x65735546;

std::string errno_text(int e) { return "[Errno " + std::to_string(e) + "] " + std::strerror(e); }

// Works byte by byte, so a character of several UTF-8 bytes becomes several escapes; "my docs"
// becomes "my%20docs". The unsigned char keeps bytes from 0x80 up from giving a negative index
// into the digits.
std::string percent_encoded(std::string_view text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string not_on_network(const std::string& path) { return core::fill("{} 不在網路檔案系統上", {path}); }

} // namespace

FileSystemType real_file_system_type() {
    return [](const std::string& path, std::string& error) -> std::optional<long long> {
        struct statfs fs {};
        if (::statfs(path.c_str(), &fs) != 0) {
            error = errno_text(errno);
            return std::nullopt;
        }
        return static_cast<long long>(fs.f_type);
    };
}

std::string drives_folder() {
    std::string data;
    // A relative value is ignored, as it would depend on the working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        data = join_path(home && *home ? home : "/", ".local/share");
    }
    return join_path(join_path(data, "vellumry"), "drives");
}

std::string gvfs_root() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/')
        return join_path(runtime, "gvfs");
    return "/run/user/" + std::to_string(::getuid()) + "/gvfs";
}

// True when the first name below the root is a network mount: with root "/run/user/1000/gvfs", the
// path "/run/user/1000/gvfs/sftp:host=h/a" gives "sftp:host=h", which matches "sftp:".
bool in_gvfs_share(const std::string& path, const std::string& root) {
    namespace fs = std::filesystem;
    // GVfs names a mount by its backend, then its keys: "smb-share:server=s,share=sh".
    static constexpr std::string_view network[] = {"smb-share:", "sftp:", "ftp:", "ftps:", "dav:", "davs:",
                                                   "nfs:", "afp-volume:"};
    // Normalized as text, so ".." steps are resolved before the comparison; links are not followed
    // and the disk is not touched.
    fs::path p = fs::path(path).lexically_normal(), r = fs::path(root).lexically_normal();
    auto pi = p.begin();
    for (auto ri = r.begin(); ri != r.end(); ++ri, ++pi) {
        if (ri->empty()) break; // the trailing "" of a root given with a final slash
        if (pi == p.end() || *pi != *ri) return false;
    }
    // The root itself is no share: there is no name left after it.
    if (pi == p.end() || !p.is_absolute()) return false;
    const std::string mount = pi->string();
    for (std::string_view backend : network)
        if (core::starts_with(mount, backend) && mount.size() > backend.size()) return true;
    return false;
}

std::optional<SharePath> share_of(const std::string& path) {
    std::string p = path;
    // Backslashes are turned only after a leading pair, since elsewhere they are ordinary
    // characters in a Linux file name.
    if (core::starts_with(p, "\\\\"))
        for (char& c : p)
            if (c == '\\') c = '/';
    if (!core::starts_with(p, "//")) return std::nullopt;
    std::string_view rest(p);
    rest.remove_prefix(2);
    size_t server_end = rest.find('/');
    // "//server" names no share and "///x" no server.
    if (server_end == std::string_view::npos || server_end == 0) return std::nullopt;
    std::string_view server = rest.substr(0, server_end);
    rest.remove_prefix(server_end + 1);
    size_t share_end = rest.find('/');
    std::string_view share = rest.substr(0, share_end);
    if (share.empty()) return std::nullopt;
    rest = share_end == std::string_view::npos ? std::string_view() : rest.substr(share_end + 1);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    return SharePath{"smb://" + percent_encoded(server) + "/" + percent_encoded(share), std::string(rest)};
}

LinuxNetDrive::LinuxNetDrive(ProcessRunner& runner, std::string folder, FileSystemType file_system_type,
                             std::string gvfs_root)
    : runner_(runner), folder_(std::move(folder)), file_system_type_(std::move(file_system_type)),
      gvfs_root_(std::move(gvfs_root)) {}

std::string LinuxNetDrive::link_of(char letter) const { return join_path(folder_, std::string(1, letter)); }

bool LinuxNetDrive::letter_in_use(char letter) {
    struct stat st {};
    std::string link = link_of(letter);
    // A name that cannot be looked at counts as free.
    if (::lstat(link.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) return true; // something else holds the name
    return ::stat(link.c_str(), &st) == 0;   // a dangling link is free
}

// The outcome may carry another letter than the one asked for, so callers must use the letter
// returned.
MapOutcome LinuxNetDrive::map(char letter, const std::string& path, std::stop_token stop) {
    auto failure = [](std::string text) { return MapOutcome{false, 0, std::move(text)}; };
    // The folder the letter is to lead to.
    std::string target;
    if (path.size() >= 2 && (core::starts_with(path, "//") || core::starts_with(path, "\\\\"))) {
        std::optional<SharePath> share = share_of(path);
        if (!share) return failure(not_on_network(path));
        // Mounted already or not, the mount's status tells nothing: gio info decides.
        RunRequest mount{{"gio", "mount", share->address}};
        mount.capture_stderr = true;
        RunResult mounted = runner_.run(mount, stop);
        // Without a finished run there is no point in asking further; a mount that ran and failed
        // still goes on to gio info.
        if (mounted.end == RunResult::End::not_started || mounted.end == RunResult::End::stopped)
            return failure(describe_run(mount, mounted));
        RunRequest info{{"gio", "info", share->address}, /*capture_stdout=*/true};
        info.capture_stderr = true;
        RunResult described = runner_.run(info, stop);
        std::string local;
        // Goes through the output line by line, the last one possibly without a newline.
        for (std::string_view rest = described.output; !rest.empty();) {
            size_t end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            constexpr std::string_view key = "local path: ";
            if (core::starts_with(line, key)) local = std::string(line.substr(key.size()));
        }
        if (!described.ok() || local.empty()) {
            // When gio info fails after a failed mount, the mount's own reason comes first: gio info
            // only finds nothing mounted.
            std::string text = described.ok() || mounted.ok() || mounted.errors.empty()
                                   ? std::string()
                                   : describe_run(mount, mounted) + "\n";
            // gio info succeeded but named no local folder, so the status line alone would not
            // explain the failure.
            if (described.ok()) {
                RunResult without_errors = described; // the note belongs to the status line
                without_errors.errors.clear();
                text += describe_run(info, without_errors) + " (沒有本機路徑)";
            } else {
                text += describe_run(info, described);
            }
            return failure(text);
        }
        target = share->rest.empty() ? local : join_path(local, share->rest);
    } else if (in_gvfs_share(path, gvfs_root_)) {
        // A share open in the file manager: the dialog cannot name it by "//server/share", but it
        // returns its folder under the GVfs mount.
        struct stat st {};
        // Follows links, so a link to a folder passes the next test.
        if (::stat(path.c_str(), &st) != 0) return failure(path + ": " + errno_text(errno));
        if (!S_ISDIR(st.st_mode)) return failure(path + ": " + errno_text(ENOTDIR));
        // One spelling for each folder, without a final slash, so that the comparison with
        // existing links below can match.
        target = std::filesystem::path(path).lexically_normal().string();
        while (target.size() > 1 && target.back() == '/') target.pop_back();
    } else {
        std::string error;
        std::optional<long long> type = file_system_type_(path, error);
        if (!type) return failure(path + ": " + error);
        if (*type != cifs_magic && *type != smb2_magic && *type != nfs_magic && *type != fuse_magic)
            return failure(not_on_network(path));
        target = path;
    }
    // A letter that leads to this folder already serves.
    for (char l = 'A'; l <= 'Z'; ++l) {
        std::error_code ec;
        // Reads the text stored in the link without following it. A missing name or something
        // other than a link sets ec and is passed over.
        std::filesystem::path linked = std::filesystem::read_symlink(link_of(l), ec);
        if (!ec && linked == target) return MapOutcome{true, l, {}};
    }
    std::error_code ec;
    // Makes missing parents too; a folder that is already there is no error.
    std::filesystem::create_directories(folder_, ec);
    if (ec) return failure(folder_ + ": " + ec.message());
    std::string link = link_of(letter);
    struct stat st {};
    // Only a dangling link is removed. The type is tested before stat overwrites st with what the
    // link leads to.
    if (::lstat(link.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(link.c_str(), &st) != 0) ::unlink(link.c_str());
    // symlink never replaces an existing name, so a letter taken by anything else ends here as a
    // failure.
    if (::symlink(target.c_str(), link.c_str()) != 0) return failure(link + ": " + errno_text(errno));
    return MapOutcome{true, letter, {}};
}

} // namespace posix

std::unique_ptr<NetDrive> make_net_drive(ProcessRunner& runner) {
    // The GVfs root is left to the constructor's default argument.
    return std::make_unique<posix::LinuxNetDrive>(runner, posix::drives_folder(), posix::real_file_system_type());
}

} // namespace platform
