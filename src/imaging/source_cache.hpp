#pragma once
// Keeps one decoded picture file in memory for a picture that is drawn again at every size change
// (the canvas wallpaper): each redraw only scales. What it keeps is the file decoded within a bound
// (the screen's size: a larger picture is shrunk to it while it is decoded, so a huge picture never
// sits in memory whole), and the file is decoded again as soon as it is another file, has changed,
// or the bound changed in a way that matters.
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
    // The same for a path given as UTF-8 text (path_of).
    static FileStamp of(const std::string& path) { return of(path_of(path)); }
};

class SourceCache {
public:
    // The picture at `path` decoded within `keep_at_most` (open_picture_within) and scaled to exactly
    // width x height with Lanczos3. For a picture no larger than the bound in either axis these are
    // the same pixels as open_picture_resized(path, width, height); for a larger one they are the
    // bound-sized decode scaled (so close to, not equal to, scaling the whole picture in one step).
    // An empty bound keeps the whole picture. Decodes the file only when the kept one will not do.
    // Errors as open_picture and resize_picture; a failed decode leaves nothing kept.
    Picture resized(const std::filesystem::path& path, int width, int height, PictureSize keep_at_most = {});
    // The same for a path given as UTF-8 text (path_of).
    Picture resized(const std::string& path, int width, int height, PictureSize keep_at_most = {}) {
        return resized(path_of(path), width, height, keep_at_most);
    }

    // The size of the decoded picture kept, if any.
    std::optional<PictureSize> kept_size() const {
        if (!kept_) return std::nullopt;
        return PictureSize{kept_->source.width, kept_->source.height};
    }

    // Lets the decoded picture go (it is large: a 3840x2160 source holds 33 MB).
    void clear() noexcept;

    // How many times a file has been decoded by this cache: a redraw at a new size decodes nothing.
    std::size_t decodes() const { return decodes_; }

private:
    struct Kept {
        FileStamp stamp;
        PictureSize bound; // what it was decoded within
        Picture source;
        bool opaque = true;
    };
    // Whether the kept picture is what a decode of the same file within `bound` gives.
    bool kept_serves(const PictureSize& bound) const;
    std::optional<Kept> kept_;
    std::size_t decodes_ = 0;
};

} // namespace imaging
