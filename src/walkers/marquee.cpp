/*
 * Scrolls a label's idle text from a background thread until it is stopped or its window is gone.
 * Each start() ends the previous thread and begins a new one at the unrotated text; the thread
 * turns the text by one code point per round and posts the label change through the host's poster.
 * One mutex guards the thread, the closed flag and the start count. The loop never takes that
 * mutex, so joining the thread while holding it cannot deadlock.
 */
#include "walkers/marquee.hpp"

#include <chrono>
#include <condition_variable>

#include "core/log.hpp"
#include "core/text.hpp"
#include "ui/host.hpp"
#include "ui/poster.hpp"

namespace walkers {
namespace {

constexpr auto step = std::chrono::milliseconds(500);

} // namespace

// Counts in code points but cuts at a byte offset, so a multi-byte character is never split. Steps
// wrap around: "abc" with 4 steps gives 4 % 3 = 1 and so "bca". Empty text returns early, as the
// modulo would divide by zero.
std::string rotate_left(const std::string& text, size_t steps) {
    size_t length = core::count_code_points(text);
    if (length == 0) return text;
    size_t head = core::first_code_points(text, steps % length).size();
    return text.substr(head) + text.substr(0, head);
}

Marquee::Marquee(ui::Host& host, std::string label, std::string idle_text, std::weak_ptr<const bool> window)
    : poster_(host.poster()),
      host_(host),
      label_(std::move(label)),
      idle_text_(std::move(idle_text)),
      window_(std::move(window)) {}

std::shared_ptr<Marquee> Marquee::create(ui::Host& host, std::string label, std::string idle_text,
                                         std::weak_ptr<const bool> window, core::StopList& stop_list) {
    std::shared_ptr<Marquee> marquee(new Marquee(host, std::move(label), std::move(idle_text), std::move(window)));
    // The stop list's callbacks hold only a weak pointer, so they do not keep the marquee alive.
    std::weak_ptr<Marquee> weak = marquee;
    marquee->registration_ = stop_list.add({"status marquee",
                                            [weak] {
                                                if (auto m = weak.lock()) {
                                                    std::lock_guard lock(m->mutex_);
                                                    // Set before the stop request and under the mutex,
                                                    // so no later start() can bring up a new thread.
                                                    m->closed_ = true;
                                                    if (m->thread_) m->thread_->request_stop();
                                                }
                                            },
                                            [weak](core::StopList::Clock::time_point deadline) {
                                                auto m = weak.lock();
                                                if (!m) return true;
                                                std::lock_guard lock(m->mutex_);
                                                return m->end_thread(deadline);
                                            }});
    return marquee;
}

Marquee::~Marquee() {
    registration_.reset();
    close();
}

bool Marquee::end_thread(std::optional<core::StopList::Clock::time_point> deadline) {
    if (!thread_) return true;
    thread_->request_stop();
    if (deadline) {
        // On a timeout the thread stays owned, so a later call can join it again.
        if (!thread_->join_until(*deadline)) return false;
    } else {
        thread_->join();
    }
    thread_.reset();
    return true;
}

void Marquee::start() {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    // The marquee before this one ends first: none of its writes can follow the new one's.
    end_thread(std::nullopt);
    ++starts_;
    // The thread ends before the marquee does (close, the destructor).
    thread_ = std::make_unique<core::OwnedThread>([this](std::stop_token token) { run(token); });
}

void Marquee::stop() {
    std::lock_guard lock(mutex_);
    // Only asks; the join is left to the next start() or to close().
    if (thread_) thread_->request_stop();
}

void Marquee::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    end_thread(std::nullopt);
}

int Marquee::starts() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

void Marquee::run(std::stop_token token) const {
    std::string text = idle_text_;
    std::mutex sleep_mutex;
    std::condition_variable_any sleeper;
    for (;;) {
        text = rotate_left(text, 1);
        // Everything but the host is captured by value, since the step may run after this loop has
        // ended.
        poster_->post([&host = host_, label = label_, text, token, window = window_] {
            // The marquee was stopped (a job began, the window closed) or its window is gone.
            if (token.stop_requested() || window.expired()) return;
            host.call_quietly({label, "configure", "-text", text});
        });
        std::unique_lock lock(sleep_mutex);
        // The predicate is always false, so only the 500 ms timeout or a stop request ends the
        // wait.
        sleeper.wait_for(lock, token, step, [] { return false; });
        if (token.stop_requested() || window_.expired()) {
            core::log::out("[info]循環標題已停止運行");
            return;
        }
    }
}

} // namespace walkers
