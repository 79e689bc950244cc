#pragma once
// Keeps one decoded picture file in memory for a picture that is drawn again at every size change
// (the canvas wallpaper): each redraw only scales. What it returns is always what decoding the file
// afresh would give: the file is decoded again as soon as it is another file or has changed.
//
// Not thread-safe: one owner uses it from one thread (the UI thread for the wallpaper).
#include <cstddef>
#include <filesystem>
#include <optional>

#include "imaging/picture.hpp"

namespace imaging {

// What tells one state of a file from another: its path, size, modification time, and, for writers
// that put the modification time back, its status-change time and the file's identity.
struct FileStamp {
    std::filesystem::path path;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    long long size = 0;
    long long modified_ns = 0;
    long long changed_ns = 0;

    bool operator==(const FileStamp&) const = default;

    // The stamp of the file at `path` as it is now; raises core::MissingFileError when nothing is
    // there and core::Error when it cannot be examined.
    static FileStamp of(const std::filesystem::path& path);
};

class SourceCache {
public:
    // The picture at `path` scaled to exactly width x height with Lanczos3: the same pixels as
    // open_picture_resized(path, width, height). Decodes the file only when it is not the one kept.
    // Errors as open_picture and resize_picture; a failed decode leaves nothing kept.
    Picture resized(const std::filesystem::path& path, int width, int height);

    // Lets the decoded picture go (it is large: a 3840x2160 source holds 33 MB).
    void clear() noexcept;

    // How many times a file has been decoded by this cache: a redraw at a new size decodes nothing.
    std::size_t decodes() const { return decodes_; }

private:
    struct Kept {
        FileStamp stamp;
        Picture source;
        bool opaque = true;
    };
    std::optional<Kept> kept_;
    std::size_t decodes_ = 0;
};

} // namespace imaging
