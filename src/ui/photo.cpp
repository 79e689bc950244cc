/*
 * Copies RGBA pictures into a Tk photo image and ties the image's life to one C++ object. The
 * constructor registers for the interpreter's deletion, creates an empty image and fills it
 * through replace(), which also serves later changes. Either release() or the interpreter's
 * deletion sets interp to null, after which release() does nothing.
 */
#include "ui/photo.hpp"

#include <tcl.h>
#include <tk.h>

#include "core/error.hpp"
#include "ui/host.hpp"

namespace ui {

struct Photo::State {
    Host* host = nullptr;
    Tcl_Interp* interp = nullptr; // null once the interpreter has been deleted
    std::string name;
    int width = 0;
    int height = 0;

    // The interpreter is going and takes every image with it.
    static void interp_deleted(ClientData data, Tcl_Interp*) { static_cast<State*>(data)->interp = nullptr; }

    // The callback is withdrawn first, since Tcl would otherwise keep a pointer to a freed State.
    // The name is empty when creating the image failed.
    void release() noexcept {
        if (!interp) return;
        Tcl_DontCallWhenDeleted(interp, interp_deleted, this);
        if (!Tcl_InterpDeleted(interp) && !name.empty()) host->call_quietly({"image", "delete", name});
        interp = nullptr;
    }
};

Photo::Photo(Host& host, const imaging::Picture& picture) : state_(std::make_unique<State>()) {
    if (picture.empty()) throw core::Error("a photo needs a picture of at least one pixel", "ValueError");
    state_->host = &host;
    state_->interp = host.interp();
    Tcl_CallWhenDeleted(state_->interp, State::interp_deleted, state_.get());
    try {
        state_->name = host.str({"image", "create", "photo"});
        replace(picture);
    } catch (...) {
        // A constructor that throws gets no destructor call, so the clean-up is done here.
        state_->release();
        throw;
    }
}

Photo::~Photo() {
    if (state_) state_->release();
}

Photo::Photo(Photo&& other) noexcept = default;

Photo& Photo::operator=(Photo&& other) noexcept {
    if (this != &other) {
        // Destroying a State does not delete its image, so the old one is released explicitly. The
        // new State keeps its address, which its callback relies on.
        if (state_) state_->release();
        state_ = std::move(other.state_);
    }
    return *this;
}

const std::string& Photo::name() const { return state_->name; }
int Photo::width() const { return state_->width; }
int Photo::height() const { return state_->height; }

void Photo::replace(const imaging::Picture& picture) {
    State& s = *state_;
    // Tk reads the rows straight from the buffer, so its size must match the dimensions.
    if (picture.empty() || picture.rgba.size() != picture.byte_size())
        throw core::Error("a photo needs a picture of at least one pixel", "ValueError");
    if (!s.interp || Tcl_InterpDeleted(s.interp)) throw TclError("the photo's interpreter is gone");
    // Looked up by name each time, because a script may have deleted the image since.
    Tk_PhotoHandle handle = Tk_FindPhoto(s.interp, s.name.c_str());
    if (!handle) throw TclError("image \"" + s.name + "\" is no longer a photo");
    // A fixed size: a smaller picture does not leave the old pixels around it.
    if (Tk_PhotoSetSize(s.interp, handle, picture.width, picture.height) != TCL_OK)
        throw TclError("cannot size photo \"" + s.name + "\": " + Obj(Tcl_GetObjResult(s.interp)).str());
    Tk_PhotoImageBlock block{};
    // Tk only reads the block.
    block.pixelPtr = const_cast<unsigned char*>(picture.rgba.data());
    block.width = picture.width;
    block.height = picture.height;
    // Rows are packed without padding: 3 pixels take 12 bytes.
    block.pitch = picture.width * 4;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    // COMPOSITE_SET overwrites, so old pixels do not show through transparent ones.
    if (Tk_PhotoPutBlock(s.interp, handle, &block, 0, 0, picture.width, picture.height, TK_PHOTO_COMPOSITE_SET) != TCL_OK)
        throw TclError("cannot fill photo \"" + s.name + "\": " + Obj(Tcl_GetObjResult(s.interp)).str());
    s.width = picture.width;
    s.height = picture.height;
}

} // namespace ui
