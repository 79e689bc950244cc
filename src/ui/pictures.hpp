#pragma once
// Tk photos made from picture files, for windows: the picture decoded (and scaled) by imaging/, then
// put into a photo owned by the caller.
#include <memory>
#include <string>

namespace imaging {
class PictureBatch;
}

namespace ui {

class Host;
class Photo;

class Pictures {
public:
    // `ahead`: pictures already being decoded on a thread of their own; each is used once, for the
    // first photo of its file and size.
    explicit Pictures(Host& host, std::unique_ptr<imaging::PictureBatch> ahead = nullptr);
    ~Pictures();

    // The picture at `path` as it is. Errors as imaging::open_picture.
    std::shared_ptr<Photo> photo(const std::string& path);
    // The picture at `path` scaled to exactly width x height (Lanczos3). Errors as
    // imaging::open_picture_resized.
    std::shared_ptr<Photo> photo(const std::string& path, int width, int height);

private:
    Host& host_;
    std::unique_ptr<imaging::PictureBatch> ahead_;
};

} // namespace ui
