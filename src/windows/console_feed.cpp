#include "windows/console_feed.hpp"

namespace windows {

std::shared_ptr<ConsoleFeed> ConsoleFeed::make(Post post, std::size_t batch_bytes) {
    return std::shared_ptr<ConsoleFeed>(new ConsoleFeed(std::move(post), batch_bytes ? batch_bytes : 1));
}

void ConsoleFeed::append(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    pending_ += text;
    if (flush_posted_) return;
    flush_posted_ = true;
    post_flush();
}

void ConsoleFeed::post_flush() {
    std::weak_ptr<ConsoleFeed> self = weak_from_this();
    bool posted = post_([self] {
        if (auto feed = self.lock()) feed->flush();
    });
    // Nothing runs on the UI thread any more: the text stays here, unshown.
    if (!posted) flush_posted_ = false;
}

void ConsoleFeed::show_with(Show show) { show_ = std::move(show); }

void ConsoleFeed::flush() {
    std::string batch;
    {
        std::lock_guard lock(mutex_);
        size_t cut = pending_.size();
        if (cut > batch_bytes_) {
            // Cut before a character, never inside one.
            cut = batch_bytes_;
            while (cut > 0 && (static_cast<unsigned char>(pending_[cut]) & 0xC0) == 0x80) --cut;
            if (cut == 0) cut = batch_bytes_;
        }
        batch.assign(pending_, 0, cut);
        pending_.erase(0, cut);
        if (pending_.empty()) {
            flush_posted_ = false;
        } else {
            post_flush(); // the rest after the events that wait meanwhile
        }
    }
    if (show_ && !batch.empty()) show_(batch);
}

void ConsoleFeed::apply_all() {
    std::string all;
    {
        std::lock_guard lock(mutex_);
        all.swap(pending_);
        // A flush still posted finds nothing and ends.
    }
    if (show_ && !all.empty()) show_(all);
}

std::size_t ConsoleFeed::pending_bytes() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

} // namespace windows
