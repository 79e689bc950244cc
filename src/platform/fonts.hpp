#pragma once
// The system's font configuration, read ahead of the first text the program shows.
#include <thread>

namespace platform {

// Reads the system's font configuration on a thread of its own while the caller goes on: on Linux,
// fontconfig's configuration files and font cache, which Tk's fonts load before their first text (the
// loading is done once per process, whichever thread does it); on Windows there is nothing to read
// ahead. Dropping it waits for the thread.
class FontsReadAhead {
public:
    FontsReadAhead();
    ~FontsReadAhead() { wait(); }
    FontsReadAhead(const FontsReadAhead&) = delete;
    FontsReadAhead& operator=(const FontsReadAhead&) = delete;

    // Waits until the configuration has been read.
    void wait() {
        if (thread_.joinable()) thread_.join();
    }

private:
    std::thread thread_;
};

} // namespace platform
