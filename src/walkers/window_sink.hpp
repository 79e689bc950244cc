#pragma once
// The window side of a walker job's sink: every call the job makes (on its own thread, progress also
// on pool threads) becomes one piece of work posted to the UI thread, in the order of the calls. The
// work for widgets is dropped once the window is gone; the result box still shows (the main window
// owns it) for as long as the application runs.
#include <memory>
#include <string>
#include <vector>

#include "ui/dialogs.hpp"
#include "walkers/sink.hpp"

namespace ui {
class Host;
class Poster;
} // namespace ui

namespace walkers {

class Marquee;

class WindowSink : public JobSink {
public:
    // The widgets a job drives, by Tk path and variable name.
    struct Widgets {
        std::string window;
        std::string status_label;
        std::string progress_bar;
        std::string progress_var;
        std::string found_list; // empty for the copy
    };

    // `window`: the window's life; `application`: the application's (boxes are dropped after it).
    WindowSink(ui::Host& host, ui::Dialogs& dialogs, Widgets widgets, std::shared_ptr<Marquee> marquee,
               std::weak_ptr<const bool> window, std::weak_ptr<const bool> application);

    void set_status(std::string text) override;
    void bar_counting(double maximum) override;
    void bar_animate(int interval_ms) override;
    void progress_add(std::function<double()> take) override;
    void bar_reset() override;
    void publish_found(std::vector<std::string> rows) override;
    void show_box(Box box) override;
    void focus() override;
    void stop_marquee() override;
    void restart_marquee() override;

private:
    // Posts `work` to run on the UI thread while the window lives.
    void on_window(std::function<void(ui::Host&, const Widgets&)> work);

    std::shared_ptr<ui::Poster> poster_;
    ui::Host& host_;
    ui::Dialogs& dialogs_;
    const std::shared_ptr<const Widgets> widgets_;
    const std::shared_ptr<Marquee> marquee_;
    const std::weak_ptr<const bool> window_;
    const std::weak_ptr<const bool> application_;
};

} // namespace walkers
