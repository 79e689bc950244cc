/*
 * Turns picture files into Tk photos, using a picture from the batch when it yields one and
 * otherwise decoding on the calling thread.
 */
#include "ui/pictures.hpp"

#include "imaging/picture.hpp"
#include "imaging/picture_batch.hpp"
#include "ui/photo.hpp"

namespace ui {

Pictures::Pictures(Host& host, std::unique_ptr<imaging::PictureBatch> ahead) : host_(host), ahead_(std::move(ahead)) {}

// Defined here because unique_ptr needs the complete PictureBatch type to delete it.
Pictures::~Pictures() = default;

std::shared_ptr<Photo> Pictures::photo(const std::string& path) {
    if (ahead_)
        if (std::optional<imaging::Picture> decoded = ahead_->take(path)) return std::make_shared<Photo>(host_, *decoded);
    return std::make_shared<Photo>(host_, imaging::open_picture(path));
}

std::shared_ptr<Photo> Pictures::photo(const std::string& path, int width, int height) {
    // A zero or negative size skips the batch and goes straight to open_picture_resized.
    if (ahead_ && width > 0 && height > 0)
        if (std::optional<imaging::Picture> decoded = ahead_->take(path, width, height))
            return std::make_shared<Photo>(host_, *decoded);
    return std::make_shared<Photo>(host_, imaging::open_picture_resized(path, width, height));
}

} // namespace ui
