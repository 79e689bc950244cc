#pragma once
// Inside the walker job: the folders of a walk and the state of one worker. Not for the windows.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_tree.hpp"

namespace walkers {

class WalkerJob;

// A folder of a walk. Its descriptor stays open while folders within it may need it, up to a depth
// budget; beyond it only every `anchor_every`-th folder keeps one and the others are reopened from
// the nearest open folder above them, so deep trees never run out of descriptors.
struct Folder {
    std::shared_ptr<Folder> parent;
    std::string name;  // its name in `parent`, as the system gives it
    std::string path;  // full path, for lines and found rows
    int depth = 0;     // 0: the chosen folder (or the destination folder)
    platform::tree::Dir dir;
    // The copy: the matching destination folder, and why it could not be made (0: it stands).
    std::shared_ptr<Folder> dest;
    int dest_error = 0;
    std::string dest_error_path;

    static constexpr int keep_depth = 16;
    static constexpr int anchor_every = 64;
    bool keeps_descriptor() const { return depth <= keep_depth || depth % anchor_every == 0; }

    Folder() = default;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    // The chains of parents are let go one folder after the other: a tree thousands of folders deep
    // would otherwise end them by recursion, beyond a pool thread's small stack.
    ~Folder();
};

// Opens `folder` from its parent (without following a link in its place, unless `follow`), through
// the chain of closed folders up to the nearest open one.
int open_folder(Folder& folder, bool follow);
// The same into `out`, leaving `folder` as it is.
int open_folder_into(const Folder& folder, bool follow, platform::tree::Dir& out);

// One worker: one immediate subfolder of the chosen folder, walked by any number of pool tasks.
struct WorkerState {
    std::shared_ptr<WalkerJob> job;
    std::string description; // "ChildSearchWorker(Thread-3)"
    std::string path;        // its subfolder
    std::string dest_base;   // the copy: dest_dir joined with the subfolder's name
    std::atomic<std::int64_t> pending{0}; // folders queued or being walked
    std::atomic<bool> stopped{false};
    // A copy of this worker was cut short by the stop request: the worker ends as stopped.
    std::atomic<bool> interrupted{false};
};

} // namespace walkers
