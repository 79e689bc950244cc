/*
 * Turns a stream of text pieces into what the view shows. append stores each piece whole in
 * record_, passes it through cut_lines into pending_ and posts a flush unless flush_posted_ says
 * one is waiting; flush takes one batch off the front and posts itself again while text remains.
 * One mutex guards both texts, the line counters and flush_posted_, while show_ is used without it
 * and so belongs to the UI thread.
 */
#include "windows/console_feed.hpp"

#include "core/text.hpp"

namespace windows {
namespace {

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

} // namespace

// A zero size becomes 1: with batch_bytes at 0 each flush would take nothing and post itself again
// without end.
std::shared_ptr<ConsoleFeed> ConsoleFeed::make(Post post, std::size_t batch_bytes, std::size_t line_limit) {
    return std::shared_ptr<ConsoleFeed>(
        new ConsoleFeed(std::move(post), batch_bytes ? batch_bytes : 1, line_limit ? line_limit : 1));
}

std::string ConsoleFeed::cut_mark(std::uint64_t left_out) {
    return core::fill(" ……[此行過長，其後 {} 個字元未顯示；轉存輸出會保存全文]", {std::to_string(left_out)});
}

void ConsoleFeed::append(std::string_view text) {
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    record_ += text;
    cut_lines(text);
    if (flush_posted_) return;
    flush_posted_ = true;
    post_flush();
}

// A line may arrive over many calls, so its counts live in members. With a limit of 4, "abc" and
// then "def\n" show "abcd", 2 characters are counted as left out, and the mark goes in just before
// the line break.
void ConsoleFeed::cut_lines(std::string_view text) {
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view part = text.substr(0, end);
        if (line_left_out_ == 0) {
            // Shown up to the line's limit.
            size_t room = line_limit_ - line_shown_;
            size_t take = 0;
            size_t characters = 0;
            while (take < part.size()) {
                if (!continuation(part[take])) {
                    if (characters == room) break;
                    ++characters;
                }
                ++take;
            }
            pending_.append(part.substr(0, take));
            line_shown_ += characters;
            part.remove_prefix(take);
        }
        for (char c : part)
            if (!continuation(c)) ++line_left_out_;
        if (end == std::string_view::npos) return;
        if (line_left_out_ != 0) pending_ += cut_mark(line_left_out_);
        pending_ += '\n';
        line_shown_ = 0;
        line_left_out_ = 0;
        text.remove_prefix(end + 1);
    }
}

// Called with mutex_ held, so post_ must queue the work and not run it at once: flush would lock
// the same mutex again. After a refused post the next append tries anew.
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
    std::uint64_t open_cut = 0;
    {
        std::lock_guard lock(mutex_);
        size_t cut = pending_.size();
        if (cut > batch_bytes_) {
            // Cut before a character, never inside one.
            cut = batch_bytes_;
            while (cut > 0 && continuation(pending_[cut])) --cut;
            // A character wider than the whole batch brings cut down to 0; taking batch_bytes_
            // bytes keeps the flush moving.
            if (cut == 0) cut = batch_bytes_;
        }
        batch.assign(pending_, 0, cut);
        pending_.erase(0, cut);
        if (pending_.empty()) {
            flush_posted_ = false;
            open_cut = line_left_out_;
        } else {
            post_flush(); // the rest after the events that wait meanwhile
        }
    }
    // Called after the lock is released, so writers need not wait while the view takes the text.
    if (show_ && (!batch.empty() || open_cut != 0)) show_(batch, open_cut);
}

void ConsoleFeed::apply_all() {
    std::string all;
    std::uint64_t open_cut = 0;
    {
        std::lock_guard lock(mutex_);
        all.swap(pending_);
        open_cut = line_left_out_;
        // A flush still posted finds nothing and ends.
    }
    if (show_ && (!all.empty() || open_cut != 0)) show_(all, open_cut);
}

std::string ConsoleFeed::record() {
    std::lock_guard lock(mutex_);
    return record_;
}

std::size_t ConsoleFeed::pending_bytes() {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

} // namespace windows
