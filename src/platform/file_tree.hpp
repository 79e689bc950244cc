#pragma once
// Walking and copying folder trees: folders opened relative to their parent, listed with the types the
// listing tells, and one file copied into a temporary beside its destination, then into place. Every
// call returns 0 or the system's error number; texts come from error_text. Tests inject failures
// through set_fault (the program runs as root in CI, where permission bits stop nothing).
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace platform::tree {

enum class Type : unsigned char { unknown, file, folder, link, fifo, socket, device };

// An open folder: a descriptor on Linux, a handle on Windows. Move-only; closes itself.
class Dir {
public:
    using Native = std::intptr_t;
    static constexpr Native none = -1;
    Dir() = default;
    explicit Dir(Native native) : native_(native) {}
    ~Dir();
    Dir(Dir&& other) noexcept : native_(other.native_) { other.native_ = none; }
    Dir& operator=(Dir&& other) noexcept;
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    bool valid() const { return native_ != none; }
    Native native() const { return native_; }
    void close();

private:
    Native native_ = none;
};

struct Entry {
    std::string name;
    Type type = Type::unknown;
};

// On Windows the device is the volume's serial number, the inode the file index, and the mode the
// permission bits the read-only attribute gives (0444 or 0666).
struct Info {
    Type type = Type::unknown;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint32_t mode = 0;
    std::int64_t size = 0;
};

// Paths of the system: `folder` + the separator + `name`, without a separator when `folder` already
// ends in one. On Linux only "/" separates: folders named x: or y\ are ordinary names. On Windows the
// Windows rules below hold.
std::string join_path(std::string_view folder, std::string_view name);
// The last component of `path`: the text after its last separator.
std::string_view file_name_of(std::string_view path);
// The Windows rules, for the Windows side: a backslash joins, "/" and "\\" both separate, and a drive's
// ":" needs no separator after it ("D:" + "a.exe" is "D:a.exe"; "D:/x" + "a.exe" is "D:/x\\a.exe").
std::string windows_join_path(std::string_view folder, std::string_view name);
std::string_view windows_file_name_of(std::string_view path);

// "[Errno 13] Permission denied: 'path'" (without the path when it is empty). On Windows the numbers
// are the C runtime's; a system error without a counterpart there reads "[WinError n] <its text>".
std::string error_text(int error, const std::string& path);

// Opens the folder at `path`, following links (a chosen folder may be a link).
int open_dir(const std::string& path, Dir& out);
// Opens `name` in `parent` as a folder. `follow` false: a link in its place fails (ELOOP/ENOTDIR),
// so a chain of such opens never leaves the tree. `path` names it for faults.
int open_dir_at(const Dir& parent, const std::string& name, bool follow, Dir& out, const std::string& path);
// Every entry of `dir` but "." and "..", in the order the system lists them. `path` names it.
int list_dir(const Dir& dir, std::vector<Entry>& out, const std::string& path);
// The type, identity and mode of `name` in `parent` ("." for the folder itself).
int stat_at(const Dir& parent, const std::string& name, bool follow, Info& out);
// Creates the folder `name` in `parent` (mode 0777 less the umask). EEXIST when something is there;
// EACCES when `parent` may not be written (access for writing and the owner's write bit, which stops
// root too, as for files; on Windows the folder's access list).
int make_dir_at(const Dir& parent, const std::string& name, const std::string& path);
// Creates the folder at `path` and every missing folder above it; a folder already there is fine.
int make_dirs(const std::string& path);

enum class CopyStatus { copied, failed, special, stopped };
struct CopyResult {
    CopyStatus status = CopyStatus::copied;
    int error = 0;          // failed: the system's error number (0 for a same-file refusal)
    std::string error_text; // failed: the text for the log line
};

// Copies the file `src_name` of `src_parent` to `dst_name` in `dst_parent`:
// - the source is opened without waiting and checked after opening: a FIFO, socket or device gives
//   `special` (nothing written); with `follow_links` false a link in its place fails;
// - an existing folder at the destination receives the file under `src_name`;
// - the destination folder and an existing destination file must be writable (access for writing and
//   the owner's write bit, which stops root too; on Windows the folder's access list, and a file with
//   the read-only attribute is never replaced);
// - the same file (device and inode) is never copied onto itself: the destination entry, not followed,
//   is compared with the source entry and with the file it leads to;
// - the data go into a temporary in the destination folder (an unnamed one where the system has it,
//   else a hidden name), with the mode & 0777 (on Windows the read-only attribute alone), and only a
//   complete copy is put in place (replacing a file or a link there, never writing through it); the
//   stop token is tested between chunks, and a stop or failure removes the temporary (`stopped`,
//   `failed`).
// `src_path` and `dst_path` name the two for error texts and faults.
CopyResult copy_file_at(const Dir& src_parent, const std::string& src_name, bool follow_links, const Dir& dst_parent,
                        const std::string& dst_name, const std::stop_token& stop, const std::string& src_path,
                        const std::string& dst_path);
// Makes `dst_name` in `dst_parent` a symbolic link with the same target as the link `src_name` of
// `src_parent` (replacing what is there, through a temporary name). A link is never made over itself:
// the same entry at the destination fails as the same file. On Windows a junction is not copied (it
// names an absolute place the copy would share with its source): it fails, as a link fails where the
// user may not make links.
CopyResult copy_link_at(const Dir& src_parent, const std::string& src_name, const Dir& dst_parent,
                        const std::string& dst_name, const std::string& src_path, const std::string& dst_path);

// ---- fault injection (tests) ----
enum class Op { open_dir, list_dir, stat, make_dir, open_file, create_temp, write_data, place, read_link };
// Asked before each call of that kind with the path it names: a non-zero error number makes the call
// fail with it. Set it while no walk runs; an empty function removes it.
using Fault = std::function<int(Op op, std::string_view path)>;
void set_fault(Fault fault);

} // namespace platform::tree
