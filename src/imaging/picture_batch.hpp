#pragma once
// Pictures decoded ahead of their use, on a thread of their own: the main window's pictures are
// decoded and scaled while the UI thread sets up the rest, and each is taken, once, when its widget is
// made.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/picture.hpp"

namespace imaging {

class PictureBatch {
public:
    // A picture file (a path in UTF-8), scaled to exactly width x height, or as it is when both are 0.
    struct Request {
        std::string path;
        int width = 0;
        int height = 0;
    };

    // Starts decoding the requests, in their order.
    explicit PictureBatch(std::vector<Request> requests);
    // Waits for the picture being decoded; those not begun yet are left.
    ~PictureBatch();
    PictureBatch(const PictureBatch&) = delete;
    PictureBatch& operator=(const PictureBatch&) = delete;

    // The picture of a request not taken yet, once it is decoded: what open_picture (both sizes 0) or
    // open_picture_resized gives for it, its failure raised as they raise it. Nothing for a picture
    // that was not requested, or was taken already: the caller decodes it itself.
    std::optional<Picture> take(const std::string& path, int width = 0, int height = 0);

private:
    struct Slot {
        Request request;
        bool done = false;
        bool taken = false;
        Picture picture;
        std::exception_ptr error;
    };
    void run();

    std::mutex mutex_;
    std::condition_variable decoded_;
    std::vector<Slot> slots_;
    bool stopping_ = false;
    std::thread thread_; // last: it starts once the slots are there
};

} // namespace imaging
