#pragma once
// Files of the system that are no regular file, for tests of what the program refuses to open: a named
// pipe and a device, each with the reason the program gives for it. A named pipe that needs making is
// made in a given folder (Linux) or in the system's pipe namespace (Windows), and goes with the object.
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

#ifdef _WIN32
#include "support/windows_headers.hpp"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testing_support {

struct SpecialFile {
    std::string name;
    std::string path;
    std::string reason; // what the program says of it
};

class SpecialFiles {
public:
    explicit SpecialFiles(const std::filesystem::path& folder) {
#ifdef _WIN32
        (void)folder;
        // A pipe's server ends, open while the object lives: each opening of the pipe by the program
        // connects to one of them (as a FIFO on Linux, it can be opened more than once).
        std::wstring name = L"\\\\.\\pipe\\vellumry-test-" + std::to_wstring(std::random_device{}());
        for (HANDLE& pipe : pipes_)
            pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                    PIPE_UNLIMITED_INSTANCES, 4096, 4096, 0, nullptr);
        std::string path(name.begin(), name.end());
        files = {{"named pipe", path, "not a regular file (a named pipe)"},
                 {"the null device", "NUL", "not a regular file (a character device)"}};
#else
        std::string pipe = utf8(folder / "pipe.png");
        ::mkfifo(pipe.c_str(), 0600);
        files = {{"named pipe", pipe, "not a regular file (a named pipe)"},
                 {"/dev/zero", "/dev/zero", "not a regular file (a character device)"}};
#endif
    }
    ~SpecialFiles() {
#ifdef _WIN32
        for (HANDLE pipe : pipes_)
            if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
#endif
    }
    SpecialFiles(const SpecialFiles&) = delete;
    SpecialFiles& operator=(const SpecialFiles&) = delete;

    std::vector<SpecialFile> files;

private:
#ifdef _WIN32
    HANDLE pipes_[8] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE,
                        INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
#endif
};

} // namespace testing_support
