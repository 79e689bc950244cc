/*
 * Decodes a fixed list of pictures in order on one worker thread and hands each result out once.
 * mutex_ guards the slots and stopping_, while decoding runs outside it so callers are not held
 * up. run() stores a result and signals decoded_, on which take() waits.
 */
#include "imaging/picture_batch.hpp"

#include <utility>

namespace imaging {

PictureBatch::PictureBatch(std::vector<Request> requests) {
    slots_.reserve(requests.size());
    for (Request& r : requests) {
        Slot slot;
        slot.request = std::move(r);
        slots_.push_back(std::move(slot));
    }
    thread_ = std::thread([this] { run(); });
}

PictureBatch::~PictureBatch() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    thread_.join();
}

void PictureBatch::run() {
    for (size_t i = 0;; ++i) {
        Request request;
        {
            std::lock_guard lock(mutex_);
            if (stopping_ || i == slots_.size()) return;
            // Copied, not moved, because take() still compares the slot's request.
            request = slots_[i].request;
        }
        Picture picture;
        std::exception_ptr error;
        try {
            picture = request.width == 0 && request.height == 0
                          ? open_picture(request.path)
                          : open_picture_resized(request.path, request.width, request.height);
        } catch (...) {
            // An exception leaving the thread would end the program, so it is kept for take().
            error = std::current_exception();
        }
        {
            std::lock_guard lock(mutex_);
            Slot& slot = slots_[i];
            slot.picture = std::move(picture);
            slot.error = error;
            slot.done = true;
        }
        decoded_.notify_all();
    }
}

std::optional<Picture> PictureBatch::take(const std::string& path, int width, int height) {
    std::unique_lock lock(mutex_);
    for (Slot& slot : slots_) {
        const Request& r = slot.request;
        if (slot.taken || r.path != path || r.width != width || r.height != height) continue;
        // Set before the wait, which releases the mutex: a second caller with the same request
        // then moves on to a duplicate slot or gets nothing.
        slot.taken = true;
        decoded_.wait(lock, [&] { return slot.done; });
        if (slot.error) std::rethrow_exception(std::exchange(slot.error, nullptr));
        return std::move(slot.picture);
    }
    return std::nullopt;
}

} // namespace imaging
