/*
 * Reads, replaces and deletes the file of a given path through the platform layer. The operations
 * on the file itself resolve links first, then work on the resolved target and pass the given path
 * along as well. Test faults sit in a small table shared under one mutex; each is taken where its
 * operation would start or, for renames and stale temporaries, inside a callback handed to the
 * platform code. Errors are thrown to the caller, except in the cleanup of stale temporaries,
 * which logs them.
 */
#include "config/file.hpp"

#include <array>
#include <mutex>
#include <optional>

#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "platform/files.hpp"
#include "platform/platform.hpp"

namespace config::file {
namespace {

std::mutex faults_mutex;
// One slot for each Op, indexed by the enum value, so the size must grow with Op. Each access
// holds faults_mutex.
std::array<std::optional<std::string>, 4> faults;

void take_fault(Op op) {
    std::optional<std::string> text;
    {
        std::lock_guard lock(faults_mutex);
        // The swap empties the slot, so a planted fault fires once. The throw below comes after
        // the lock is released.
        text.swap(faults[static_cast<size_t>(op)]);
    }
    if (text) throw core::Error(*text, "OSError");
}

[[noreturn]] void raise_too_large(const std::string& path) {
    throw core::Error(core::fill("file too large: '{}' holds more than the {} bytes ({} MiB) a config.ini may have",
                                 {path, std::to_string(max_config_bytes), std::to_string(max_config_bytes >> 20)}),
                      "OSError");
}

} // namespace

bool exists(const std::string& path) {
    std::string target;
    try {
        target = platform::files::resolve_links(path);
    } catch (const core::Error&) {
        // A link that is not followed is there all the same: reading it tells why it cannot be used,
        // and nothing is created where it leads.
        return true;
    }
    return platform::path_exists(target);
}

// The fault is taken before links are resolved, so it fires even for a path that cannot be
// resolved.
std::string read(const std::string& path) {
    take_fault(Op::read);
    std::string target = platform::files::resolve_links(path);
    std::optional<std::string> content;
    try {
        // A link put in the place of the file since it was examined is not followed.
        platform::files::RegularFile file(target, path, platform::files::RegularFile::Links::refuse);
        if (file.size() > max_config_bytes) raise_too_large(path);
        // Bounded also for a file that grows while it is read.
        content = file.read_all(max_config_bytes);
    } catch (const core::MissingFileError& e) {
        // Callers that look at the error kind see a missing file as an ordinary OSError.
        throw core::Error(e.what(), "OSError");
    }
    // No content means that the file outgrew the limit after the size check above.
    if (!content) raise_too_large(path);
    std::string& bytes = *content;
    size_t bad = core::first_invalid_utf8(bytes);
    if (bad != std::string::npos) {
        static const char hex[] = "0123456789abcdef";
        // Without the unsigned cast a byte above 0x7F could be negative and index outside hex.
        // Byte 0xE9 splits into 14 and 9, giving "0xe9".
        auto b = static_cast<unsigned char>(bytes[bad]);
        std::string byte = {'0', 'x', hex[b >> 4], hex[b & 15]};
        throw core::Error(core::fill("'utf-8' codec can't decode byte {} in position {}: invalid UTF-8: '{}'",
                                     {byte, std::to_string(bad), path}),
                          "UnicodeDecodeError");
    }
    // The move is needed because bytes is a reference, and returning it plainly would copy the
    // whole file.
    return std::move(bytes);
}

void write(const std::string& path, std::string_view bytes) {
    std::string target = platform::files::resolve_links(path);
    take_fault(Op::write);
    // The rename fault travels as a callback, so replace decides when it fires.
    platform::files::replace(path, target, bytes, [] { take_fault(Op::rename); });
}

void remove(const std::string& path) {
    std::string target = platform::files::resolve_links(path);
    take_fault(Op::remove);
    platform::files::remove(path, target);
}

std::size_t remove_stale_temporaries(const std::string& cfg_path) {
    std::vector<platform::files::StaleTemporary> tried;
    try {
        tried = platform::files::remove_stale_temporaries(cfg_path, [] { take_fault(Op::remove); });
    } catch (const std::exception& e) {
        core::log::out(core::fill("[err]檢查設定檔暫存檔失敗。 {}", {e.what()}));
        return 0;
    }
    std::size_t removed = 0;
    for (const auto& t : tried) {
        if (t.error) {
            core::log::out(core::fill("[err]刪除中斷寫入留下的暫存檔失敗。 {}", {*t.error}));
            // A temporary that could not be deleted is logged but not counted: three tried with
            // one error return 2.
            continue;
        }
        core::log::out(core::fill("[info]已刪除中斷寫入留下的暫存檔: {}", {t.shown}));
        ++removed;
    }
    return removed;
}

void fail_next(Op op, std::string error_text) {
    std::lock_guard lock(faults_mutex);
    // A second fault of the same kind overwrites one that has not fired yet.
    faults[static_cast<size_t>(op)] = std::move(error_text);
}

void clear_faults() {
    std::lock_guard lock(faults_mutex);
    for (auto& f : faults) f.reset();
}

} // namespace config::file
