#pragma once
// The start-up guard around the application object's construction (which lasts the whole run).
#include <functional>

#include "ui/dialogs.hpp"

namespace shell {

struct GuardEnv {
    // Wall-clock time in seconds.
    std::function<double()> now;
    // The dialogs for the guard's boxes, made when first needed (the run may have ended without a
    // window to show them on).
    std::function<ui::Dialogs&()> dialogs;
    // Unpacks the assets again; false when it found nothing to unpack.
    std::function<bool()> extract;
};

// Runs `construct`. A missing-file error offers to unpack the assets again; any other error shows
// which stage failed and its call stack. A core::ExitRequest passes untouched; errors inside the
// handlers are not handled.
void run_guarded(const std::function<void()>& construct, double start_time, GuardEnv& env);

// Runs a step of the start that comes before the application object (the run-time folder and the
// lock, unpacking the assets). When it fails, the failure's text is shown in the guard's error box
// (titled "錯誤") on the dialogs that `dialogs` gives, none when no box can be shown (no display), and
// the failure then passes on unchanged, so the process ends as it would without the box. A
// core::ExitRequest passes untouched.
void run_before_window(const std::function<void()>& step, const std::function<ui::Dialogs*()>& dialogs);

} // namespace shell
