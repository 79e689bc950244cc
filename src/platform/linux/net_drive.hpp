#pragma once
// The network-drive stand-in of a Linux desktop, open to tests: where the letters live and how the
// file-system type of a folder is read can be given.
#include <functional>
#include <optional>
#include <string>

#include "platform/net_drive.hpp"

namespace platform::posix {

// The file-system type (statfs's f_type) of the folder at `path`, or no value with the system's text
// in `error`.
using FileSystemType = std::function<std::optional<long long>(const std::string& path, std::string& error)>;
FileSystemType real_file_system_type();

// ${XDG_DATA_HOME:-~/.local/share}/vellumry/drives, where the letters' links live.
std::string drives_folder();

// Where GVfs mounts what the desktop's file manager opens: $XDG_RUNTIME_DIR/gvfs, else
// /run/user/<uid>/gvfs. A share opened there is the folder "smb-share:server=...,share=..." in it
// (others as "sftp:host=...", "dav:host=...", ...).
std::string gvfs_root();
// Whether `path` is a network share's folder under `root` (as gvfs_root gives it), or a folder in one.
bool in_gvfs_share(const std::string& path, const std::string& root);

// The smb:// address of "//server/share" (each part percent-encoded), or no value when the path
// names no share on a server ("//s", "///x", "a//b").
struct SharePath {
    std::string address; // smb://server/share
    std::string rest;    // the folders below the share ("" for the share itself)
};
std::optional<SharePath> share_of(const std::string& path);

// A letter is a symbolic link <folder>/<L>. It is in use when it leads to an existing folder;
// a dangling one is replaced. A folder already linked from some letter keeps that letter.
//   - "//server/share/rest" (or with backslashes): `gio mount smb://server/share`, then the folder is
//     the "local path:" that `gio info` gives for the share, with the rest after it; the mount's status
//     does not decide (it is 2 for a share mounted already).
//   - a folder of a network share that GVfs mounted (in_gvfs_share), as the folder dialog returns it
//     once the share is open in the file manager: taken as it is.
//   - any other path: taken as it is when its file system is CIFS, SMB2, NFS or FUSE.
// A command that fails is described with describe_run, its standard error included.
// Anything else fails without a command: "{path} 不在網路檔案系統上".
class LinuxNetDrive final : public NetDrive {
public:
    LinuxNetDrive(ProcessRunner& runner, std::string folder, FileSystemType file_system_type,
                  std::string gvfs_root = posix::gvfs_root());
    bool letter_in_use(char letter) override;
    MapOutcome map(char letter, const std::string& path, std::stop_token stop) override;

private:
    std::string link_of(char letter) const;
    ProcessRunner& runner_;
    std::string folder_;
    FileSystemType file_system_type_;
    std::string gvfs_root_;
};

} // namespace platform::posix
