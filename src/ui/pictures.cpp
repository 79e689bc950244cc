#include "ui/pictures.hpp"

#include "imaging/picture.hpp"
#include "ui/photo.hpp"

namespace ui {

std::shared_ptr<Photo> Pictures::photo(const std::string& path) {
    return std::make_shared<Photo>(host_, imaging::open_picture(path));
}

std::shared_ptr<Photo> Pictures::photo(const std::string& path, int width, int height) {
    return std::make_shared<Photo>(host_, imaging::open_picture_resized(path, width, height));
}

} // namespace ui
