#include "imaging/source_cache.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "core/error.hpp"
#include "imaging/detail.hpp"

namespace imaging {
namespace {

long long nanoseconds(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

} // namespace

FileStamp FileStamp::of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        int e = errno;
        std::string text = "[Errno " + std::to_string(e) + "] " + std::strerror(e) + ": '" + path.string() + "'";
        if (e == ENOENT || e == ENOTDIR) throw core::MissingFileError(text);
        throw core::Error(text, "OSError");
    }
    FileStamp stamp;
    stamp.path = path;
    stamp.device = static_cast<unsigned long long>(st.st_dev);
    stamp.inode = static_cast<unsigned long long>(st.st_ino);
    stamp.size = static_cast<long long>(st.st_size);
    stamp.modified_ns = nanoseconds(st.st_mtim);
    stamp.changed_ns = nanoseconds(st.st_ctim);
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
