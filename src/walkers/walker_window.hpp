#pragma once
// What the quick-search and cache windows share: a top-level window with its icon, its status
// marquee, the job it started last, the boxes it raises and the two checks before a job starts (the
// per-file lines while the debug console is open, and a job of its kind still running).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/stop_list.hpp"
#include "ui/context.hpp"
#include "ui/window.hpp"
#include "walkers/holder.hpp"
#include "walkers/window_sink.hpp"

namespace ui {
class Photo;
}

namespace walkers {

class Marquee;

class WalkerWindow : public ui::Window {
public:
    // What a walker window needs of the program besides its context.
    struct Needs {
        // The last job of this kind, started from any window of the kind.
        JobHolder& jobs;
        // Whether the debug console is open, asked at each start.
        std::function<bool()> debug_mode;
        // Where the marquee's threads register for the end of the run.
        core::StopList& stop_list;
        // Expires with the application: a job's result box is dropped after that.
        std::weak_ptr<const bool> application;
    };

    // The status marquee (tests count its starts).
    const Marquee& marquee() const { return *marquee_; }

protected:
    // A top-level window at `path` with `title` and the picture of `icon` as its icon.
    WalkerWindow(const ui::Context& context, Needs needs, std::string path, const std::string& title,
                 const std::string& icon);
    // Stops the marquee and waits for its thread: nothing of it outlives the window.
    ~WalkerWindow() override;

    // Starts the status marquee in `label` with `idle_text`.
    void start_marquee(const std::string& label, const std::string& idle_text);
    void stop_marquee();

    bool switch_on(const std::string& variable);

    // A button of the window's row of buttons: grooved, in the row's font, calling `action`, gridded
    // in `frame`'s row 0 at `column` with `grid_pad` around it. Returns its path.
    struct Button {
        const char* name;
        const char* text;
        const char* background;
        const char* foreground;
        std::function<void()> action;
    };
    std::string add_button(const std::string& frame, const Button& button, int column, int grid_pad);

    // The checks before a start, each with its boxes; false when the start ends there (or the window
    // went during a box). With the debug console open and per-file lines on (`per_file_var`), a
    // warning and a question; with a job of the kind running, the question whether to stop it (yes
    // stops it and the start goes on, no ends the start).
    [[nodiscard]] bool debug_output_accepted(const std::string& per_file_var);
    [[nodiscard]] bool running_job_replaced();

    // A sink driving `widgets` of this window, for a new job.
    std::shared_ptr<WindowSink> make_sink(WindowSink::Widgets widgets);
    // Starts `job` through the holder; it is this window's job from now on.
    void start(std::shared_ptr<WalkerJob> job);
    // Asks this window's last job to stop (nothing when it has ended or there is none).
    void stop_own_job();

    // The window's boxes. A box runs events while it waits, and one of them may destroy the window,
    // which ends this object (its close button, the end of the run): false (or nothing) then, and the
    // flow must end at once without touching the object.
    [[nodiscard]] bool show(ui::BoxKind kind, const std::string& title, const std::string& text);
    [[nodiscard]] std::optional<bool> ask_yes_no(const std::string& title, const std::string& text);
    // The folder dialog's answer (empty when cancelled), or nothing when the window went meanwhile.
    [[nodiscard]] std::optional<std::string> choose_directory();

    const ui::Context& context_;

private:
    Needs needs_;
    std::shared_ptr<ui::Photo> icon_;
    std::shared_ptr<Marquee> marquee_;
    std::weak_ptr<WalkerJob> last_job_;
};

} // namespace walkers
