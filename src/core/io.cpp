/*
 * Passes descriptor writes on to the platform layer and words the refusal of a path that is not a
 * regular file.
 */
#include "core/io.hpp"

#include <cerrno>
#include <cstring>

#include "platform/system.hpp"

namespace core {

int write_all(int fd, std::string_view bytes) { return platform::write_all(fd, bytes); }

std::string not_regular_file_text(FileKind kind, std::string_view shown) {
    std::string text;
    if (kind == FileKind::directory) {
        // The number and the wording come from the system, so they match what a failed open would
        // report. The other kinds have their wording here, with FileKind::other taking the last
        // text.
        text = "[Errno " + std::to_string(EISDIR) + "] " + std::strerror(EISDIR);
    } else {
        text = "not a regular file (";
        text += kind == FileKind::named_pipe         ? "a named pipe"
                : kind == FileKind::character_device ? "a character device"
                : kind == FileKind::block_device     ? "a block device"
                : kind == FileKind::socket           ? "a socket"
                : kind == FileKind::symbolic_link    ? "a symbolic link"
                                                     : "an unknown kind of file";
        text += ")";
    }
    text += ": ";
    text += shown;
    return text;
}

} // namespace core
