#pragma once
// Giving a network folder a drive letter. On Windows `net use L: \\server\share\folder
// /persistent:yes`; on Linux the nearest a desktop offers (see platform/linux/net_drive.cpp and the
// README): a lasting link per letter to the folder as the desktop mounts it.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_runner.hpp"

namespace platform {

struct MapOutcome {
    bool ok = false;
    char letter = 0;         // the letter that now leads to the folder (ok)
    std::string description; // what went wrong (not ok)
};

class NetDrive {
public:
    virtual ~NetDrive() = default;
    // True when `letter` ("A" to "Z") already leads somewhere; such letters are skipped without
    // running anything.
    virtual bool letter_in_use(char letter) = 0;
    // Maps `path` (as the folder dialog returned it) to `letter`. A mapping of the same folder that
    // exists already may be reused: the outcome names the letter that leads to it.
    virtual MapOutcome map(char letter, const std::string& path, std::stop_token stop) = 0;
};

// The path with Windows separators: every "//" becomes two backslashes, then every "/" one.
std::string to_windows_separators(std::string_view path);
// {net, "use", "D:", converted path, "/persistent:yes"}, where `net` is the command's program.
std::vector<std::string> net_use_argv(char letter, std::string_view path, std::string net = "net");

// `net use` over a runner: a letter is in use when `in_use` says so (on Windows, the logical drives);
// a mapping runs net_use_argv with `net` as the program (on Windows the system's net.exe by its full
// path) and succeeds with exit status 0; any other end is described by describe_run.
class NetUseDrive final : public NetDrive {
public:
    NetUseDrive(ProcessRunner& runner, std::function<bool(char)> in_use, std::string net = "net")
        : runner_(runner), in_use_(std::move(in_use)), net_(std::move(net)) {}
    bool letter_in_use(char letter) override { return in_use_(letter); }
    MapOutcome map(char letter, const std::string& path, std::stop_token stop) override;

private:
    ProcessRunner& runner_;
    std::function<bool(char)> in_use_;
    std::string net_;
};

// The mapping of this system, running its commands through `runner` (which must outlive it).
std::unique_ptr<NetDrive> make_net_drive(ProcessRunner& runner);

} // namespace platform
