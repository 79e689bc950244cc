#pragma once
// The text on its way into the debug console's view. Any thread appends (the output reader does); the
// UI thread shows it in bounded batches. At most one showing is posted at a time however many writes
// come, each shows at most `batch_bytes` and posts again for the rest, so a flood of output never
// drowns the UI thread, and the writers never wait for it.
//
// One line costs the view at most `line_limit` characters: the rest of a longer line is left out of
// the view and a mark tells how many characters were left out (a text view lays a whole line out again
// on every insert into it, so one line of megabytes would hold the UI thread for minutes). The feed
// keeps every byte appended, for the console's save.
#include <cstddef>
#include <cstdint>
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
    // Shows a batch of text at the end of the view (on the UI thread), in place of the open mark the
    // view showed after its text, if any. `open_cut`: when the batch ends inside a line that is being
    // cut, how many of its characters were left out so far (the view shows cut_mark(open_cut) after
    // the batch, to be replaced by the next batch); 0 otherwise.
    using Show = std::function<void(std::string_view batch, std::uint64_t open_cut)>;

    static constexpr std::size_t default_batch_bytes = 64 * 1024;
    static constexpr std::size_t default_line_limit = 4096;

    static std::shared_ptr<ConsoleFeed> make(Post post, std::size_t batch_bytes = default_batch_bytes,
                                             std::size_t line_limit = default_line_limit);

    // The mark shown in place of the `left_out` characters of a line that the view does not show.
    static std::string cut_mark(std::uint64_t left_out);

    // From any thread: `text` (valid UTF-8) goes into the view, after everything appended before.
    void append(std::string_view text);
    // On the UI thread: where batches go from now on (an empty function: nowhere, the view is gone).
    void show_with(Show show);
    // On the UI thread: shows everything appended so far at once.
    void apply_all();
    // Everything appended so far, every byte, long lines whole.
    std::string record();
    // Text appended and not shown yet (tests and benchmarks).
    std::size_t pending_bytes();

private:
    ConsoleFeed(Post post, std::size_t batch_bytes, std::size_t line_limit)
        : post_(std::move(post)), batch_bytes_(batch_bytes), line_limit_(line_limit) {}
    void flush();
    void post_flush();
    // Under mutex_: the part of `text` the view shows goes to pending_.
    void cut_lines(std::string_view text);

    Post post_;
    std::size_t batch_bytes_;
    std::size_t line_limit_;
    Show show_;
    std::mutex mutex_;
    std::string record_;
    std::string pending_;
    bool flush_posted_ = false;
    // The line being appended: characters shown so far, and characters left out.
    std::uint64_t line_shown_ = 0;
    std::uint64_t line_left_out_ = 0;
};

} // namespace windows
