#pragma once
// Network-drive mapping: the letters tried in turn and the result text, and the one worker thread
// that runs the mappings one after the other, off the UI thread. No Tk: the result goes back through
// the `post` given (the UI thread's poster).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string>

#include "core/stop_list.hpp"
#include "platform/net_drive.hpp"

namespace windows {

struct MountResult {
    bool ok = false;
    char letter = 0;  // the drive's letter (ok)
    std::string log;  // the failure's description (not ok)
    bool stopped = false; // the run ended meanwhile: nobody is told
};

// Tries the letters "A" to "Z": letters in use are skipped without a command; the first free letter
// maps the path or ends the attempts with its failure.
MountResult mount_letters(platform::NetDrive& drive, const std::string& path, std::stop_token stop);

// The result box's text: "掛載成功!\n網路硬碟已掛載到D:/", or the failure text with "\n日誌: " and
// the log.
std::string mount_message(const MountResult& result);

class NetworkDriveWorker {
public:
    using Post = std::function<void(std::function<void()>)>;
    // `drive` must outlive the worker. `post` hands work to the UI thread from the worker thread.
    NetworkDriveWorker(platform::NetDrive& drive, Post post);
    // Stops the thread (a running command is killed) and joins it.
    ~NetworkDriveWorker();
    NetworkDriveWorker(const NetworkDriveWorker&) = delete;
    NetworkDriveWorker& operator=(const NetworkDriveWorker&) = delete;

    // Queues a mapping; `done` gets its result through `post` (not at all when the run ends first).
    void mount(std::string path, std::function<void(const MountResult&)> done);
    // The entry for the run's stop list.
    core::StopList::Entry stop_entry() { return thread_.stop_entry("network drive"); }

private:
    struct Request {
        std::string path;
        std::function<void(const MountResult&)> done;
    };
    void serve(std::stop_token stop);

    platform::NetDrive& drive_;
    Post post_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Request> requests_;
    core::OwnedThread thread_; // last: starts once everything it uses exists
};

} // namespace windows
