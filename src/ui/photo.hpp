#pragma once
// A Tk photo image made from an RGBA picture, owned by one C++ object: the image is deleted when its
// owner lets go, so photos never pile up in the interpreter. Widgets and canvas items show it by
// name (`-image [photo.name()]`). Use and destroy it on the UI thread. It may outlive its Host: once
// the interpreter is gone there is nothing left to delete.
#include <memory>
#include <string>

#include "imaging/picture.hpp"

namespace ui {

class Host;

class Photo {
public:
    // Creates a photo of the picture's size holding its pixels. Raises TclError when Tk refuses,
    // core::Error for an empty picture.
    Photo(Host& host, const imaging::Picture& picture);
    ~Photo();
    // A moved-from photo owns nothing: it may only be destroyed or assigned to.
    Photo(Photo&& other) noexcept;
    Photo& operator=(Photo&& other) noexcept;
    Photo(const Photo&) = delete;
    Photo& operator=(const Photo&) = delete;

    // The Tk image name, for -image options and canvas image items.
    const std::string& name() const;
    int width() const;
    int height() const;

    // Replaces the pixels, taking the new picture's size; widgets and items showing the photo
    // show the new pixels.
    void replace(const imaging::Picture& picture);

private:
    struct State;
    std::unique_ptr<State> state_; // on the heap: the interpreter's deletion callback points at it
};

} // namespace ui
