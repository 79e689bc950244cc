/*
 * Maps network paths to drive letters on one worker thread. mount queues a request and wakes
 * serve, which takes requests in order, has mount_letters try the letters, and posts the callback
 * with its result. A stop request ends the thread, and requests still queued then are dropped
 * without a callback.
 */
#include "windows/network_drive.hpp"

namespace windows {

MountResult mount_letters(platform::NetDrive& drive, const std::string& path, std::stop_token stop) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (stop.stop_requested()) return MountResult{false, 0, {}, true};
        if (drive.letter_in_use(letter)) continue;
        platform::MapOutcome outcome = drive.map(letter, path, stop);
        // Asked again after the command, as a mapping broken off by the stop would otherwise be
        // reported as a failed one.
        if (stop.stop_requested()) return MountResult{false, 0, {}, true};
        if (outcome.ok) return MountResult{true, outcome.letter, {}};
        return MountResult{false, 0, outcome.description};
    }
    return MountResult{false, 0, "沒有可用的磁碟機代號"};
}

std::string mount_message(const MountResult& result) {
    if (result.ok) return std::string("掛載成功!\n網路硬碟已掛載到") + result.letter + ":/";
    return "掛載失敗，可能是可用的磁碟機代號已耗盡，或是指定的路徑不能被掛載(或不存在)。網路硬碟路徑至少要有兩個層級("
           "根目錄/一個檔案夾)，否則工具將無法成功掛載。\n日誌: " +
           result.log;
}

NetworkDriveWorker::NetworkDriveWorker(platform::NetDrive& drive, Post post)
    : drive_(drive), post_(std::move(post)), thread_([this](std::stop_token stop) { serve(stop); }) {}

NetworkDriveWorker::~NetworkDriveWorker() {
    thread_.request_stop();
    thread_.join();
}

void NetworkDriveWorker::mount(std::string path, std::function<void(const MountResult&)> done) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back({std::move(path), std::move(done)});
    }
    wake_.notify_all();
}

void NetworkDriveWorker::serve(std::stop_token stop) {
    while (true) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            // When a stop comes with requests still queued, wait returns true; mount_letters then
            // gives stopped at its first check and serve ends.
            if (!wake_.wait(lock, stop, [&] { return !requests_.empty(); })) return;
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        // Runs without the lock, so mount can queue more meanwhile.
        MountResult result = mount_letters(drive_, request.path, stop);
        if (result.stopped) return;
        post_([result, done = std::move(request.done)] { done(result); });
    }
}

} // namespace windows
