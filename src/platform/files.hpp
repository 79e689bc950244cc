#pragma once
// The file layer under config.ini and the pictures. A file is read only when it is a regular file,
// through one open handle, so the file examined is the file read; it is opened without waiting (a
// named pipe cannot hold the caller up). A file is replaced in one step: a temporary beside it, flushed
// to disk, then moved over it, so a failed write leaves the old file as it was. Nothing that is not a
// regular file is replaced or deleted, and no link is written through unexamined: on Linux a symbolic
// link is followed only when it is the user's own; on Windows a reparse point (a symbolic link, a
// junction) is not followed at all. Failures raise core::Error with the system's text and the path:
// "[Errno n] text: 'path'" on Linux, "[WinError n] text: 'path'" on Windows.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// A regular file open for reading.
class RegularFile {
public:
    enum class Links {
        follow,  // the path may lead through symbolic links
        refuse,  // a link in the place of the file itself is not followed (it is refused as not regular)
    };
    // Opens the file at `path`, naming it as `name` in errors. Raises core::MissingFileError when
    // nothing is there, core::Error when it cannot be opened or is not a regular file
    // (core::not_regular_file_text).
    RegularFile(const std::string& path, const std::string& name, Links links = Links::follow);
    ~RegularFile();
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;

    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // Up to `length` bytes at `offset` (fewer at the end of the file).
    std::string read_at(std::uint64_t offset, std::size_t length) const;
    // The whole file, read at its known size and on should it have grown; nothing when it holds more
    // than `max_bytes`.
    std::optional<std::string> read_all(std::uint64_t max_bytes) const;
    // The system's own handle of the open file: the descriptor on Linux, the HANDLE on Windows.
    std::intptr_t native_handle() const { return handle_; }

private:
    [[noreturn]] void fail(int error) const;

    std::string name_;
    std::intptr_t handle_ = -1;
    std::uint64_t size_ = 0;
};

// The path a read or write of `path` lands on: on Linux its symbolic links followed as long as each
// belongs to the user the program runs as (a link of another user raises core::Error: in a folder
// others can write to, it could lead a write of ours anywhere); on Windows `path` itself.
std::string resolve_links(const std::string& path);

// Replaces the content of the file at `target` (a path resolve_links gave for `path`, which errors
// name) with `bytes`, creating it when missing: the temporary ".{name}.tmp-{pid}-{n}" in the same
// folder, flushed, then moved over the target, keeping the old file's permissions. Refuses, leaving
// everything as it was, a target that exists and is not a regular file, or that its owner made
// read-only. `before_move` runs just before the move; what it raises fails the write.
void replace(const std::string& path, const std::string& target, std::string_view bytes,
             const std::function<void()>& before_move);

// Deletes the regular file at `target` (resolve_links of `path`); refuses anything else.
void remove(const std::string& path, const std::string& target);

// A temporary that an interrupted replace() left behind, deleted or not.
struct StaleTemporary {
    std::string shown;                // its path
    std::optional<std::string> error; // why it could not be deleted
};
// Deletes the temporaries of replace() beside the file `path` leads to whose writing process no
// longer exists (temporaries of a living process, and every other name, are left alone); `before_remove`
// runs before each deletion and what it raises fails that one. Raises core::Error when the folder
// cannot be listed. Returns the temporaries it tried, in the order it found them.
std::vector<StaleTemporary> remove_stale_temporaries(const std::string& path,
                                                     const std::function<void()>& before_remove);

} // namespace platform::files
