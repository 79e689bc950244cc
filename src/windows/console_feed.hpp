#pragma once
// The text on its way into the debug console's view. Any thread appends (the output reader does); the
// UI thread shows it in bounded batches. At most one showing is posted at a time however many writes
// come, each shows at most `batch_bytes` and posts again for the rest, so a flood of output never
// drowns the UI thread, and the writers never wait for it.
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace windows {

class ConsoleFeed : public std::enable_shared_from_this<ConsoleFeed> {
public:
    // Hands work to the UI thread (false when it cannot any more).
    using Post = std::function<bool(std::function<void()>)>;
    // Shows a batch of text at the end of the view (on the UI thread).
    using Show = std::function<void(std::string_view batch)>;

    static std::shared_ptr<ConsoleFeed> make(Post post, std::size_t batch_bytes = 64 * 1024);

    // From any thread: `text` (valid UTF-8) goes into the view, after everything appended before.
    void append(std::string_view text);
    // On the UI thread: where batches go from now on (an empty function: nowhere, the view is gone).
    void show_with(Show show);
    // On the UI thread: shows everything appended so far at once.
    void apply_all();
    // Text appended and not shown yet (tests and benchmarks).
    std::size_t pending_bytes();

private:
    ConsoleFeed(Post post, std::size_t batch_bytes) : post_(std::move(post)), batch_bytes_(batch_bytes) {}
    void flush();
    void post_flush();

    Post post_;
    std::size_t batch_bytes_;
    Show show_;
    std::mutex mutex_;
    std::string pending_;
    bool flush_posted_ = false;
};

} // namespace windows
