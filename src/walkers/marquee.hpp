#pragma once
// The status marquee of a walker window: its idle text, rotated left by one character (code point)
// every half second in the window's status label, while no job runs. Each start runs on a thread of
// its own with a stop of its own: starting again first stops the marquee before it, so a window never
// has two marquees turning, even when a job ends right after it began. Every write of the label is
// handed to the UI thread and dropped there once its marquee was stopped or the window is gone.
//
// Thread-safe: the window starts and stops it on the UI thread, a job stops it when it begins and
// starts it again at its clean-up, from the job's thread. Held by shared_ptr (create()).
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "core/stop_list.hpp"

namespace ui {
class Host;
class Poster;
} // namespace ui

namespace walkers {

class Marquee : public std::enable_shared_from_this<Marquee> {
public:
    // `label`: the status label of the window whose life `window` tells. The marquee's threads are on
    // `stop_list` (the end of the run stops and joins them) for as long as the marquee lives.
    static std::shared_ptr<Marquee> create(ui::Host& host, std::string label, std::string idle_text,
                                           std::weak_ptr<const bool> window, core::StopList& stop_list);
    ~Marquee();
    Marquee(const Marquee&) = delete;
    Marquee& operator=(const Marquee&) = delete;

    // Stops the running marquee and starts a new one on the idle text; nothing once closed.
    void start();
    // Stops the running marquee: none of its writes reaches the label from now on.
    void stop();
    // Stops for good and waits for the marquee's thread (the window's end).
    void close();

    // How many marquee threads have started (tests).
    int starts() const;

private:
    Marquee(ui::Host& host, std::string label, std::string idle_text, std::weak_ptr<const bool> window);
    void run(std::stop_token token) const;
    // Under mutex_: asks the running thread to end, and waits for it until `deadline` (forever
    // without one).
    bool end_thread(std::optional<core::StopList::Clock::time_point> deadline);

    std::shared_ptr<ui::Poster> poster_;
    ui::Host& host_;
    const std::string label_;
    const std::string idle_text_;
    const std::weak_ptr<const bool> window_;

    mutable std::mutex mutex_;
    bool closed_ = false;
    int starts_ = 0;
    std::unique_ptr<core::OwnedThread> thread_;
    core::StopList::Registration registration_;
};

// The text rotated left by `steps` code points (a valid UTF-8 text).
std::string rotate_left(const std::string& text, size_t steps);

} // namespace walkers
