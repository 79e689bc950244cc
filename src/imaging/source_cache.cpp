#include "imaging/source_cache.hpp"

#include "core/error.hpp"
#include "imaging/detail.hpp"
#include "platform/platform.hpp"

namespace imaging {

FileStamp FileStamp::of(const std::filesystem::path& path) {
    platform::FileStatus status = platform::file_status(detail::utf8(path));
    FileStamp stamp;
    stamp.path = path;
    stamp.device = status.device;
    stamp.inode = status.inode;
    stamp.size = status.size;
    stamp.modified_ns = status.modified_ns;
    stamp.changed_ns = status.changed_ns;
    return stamp;
}

bool SourceCache::kept_serves(const PictureSize& bound) const {
    if (kept_->bound == bound) return true;
    auto within = [](const Picture& p, const PictureSize& b) {
        return b.empty() || (p.width <= b.width && p.height <= b.height);
    };
    // A picture that reaches its old bound in an axis may have been shrunk there; one that stays
    // inside it is the whole picture, good for any bound it fits.
    const Picture& source = kept_->source;
    bool whole = kept_->bound.empty() || (source.width < kept_->bound.width && source.height < kept_->bound.height);
    return whole && within(source, bound);
}

Picture SourceCache::resized(const std::filesystem::path& path, int width, int height, PictureSize keep_at_most) {
    FileStamp stamp;
    try {
        stamp = FileStamp::of(path);
    } catch (...) {
        clear();
        throw;
    }
    if (!kept_ || kept_->stamp != stamp || !kept_serves(keep_at_most)) {
        clear();
        Picture source = open_picture_within(path, keep_at_most);
        ++decodes_;
        bool opaque = source.opaque();
        // A file that changed while it was read is not kept: the next redraw reads it again.
        bool steady = false;
        try {
            steady = FileStamp::of(path) == stamp;
        } catch (const core::Error&) {
        }
        if (!steady) return detail::resize(source, opaque, width, height);
        kept_ = Kept{std::move(stamp), keep_at_most, std::move(source), opaque};
    }
    return detail::resize(kept_->source, kept_->opaque, width, height);
}

void SourceCache::clear() noexcept { kept_.reset(); }

} // namespace imaging
