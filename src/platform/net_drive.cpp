/*
 * Turns a folder path into a `net use` command and runs it through the runner, so map holds its
 * caller until the command ends, times out or is stopped.
 */
#include "platform/net_drive.hpp"

namespace platform {

std::string to_windows_separators(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '/' && i + 1 < path.size() && path[i + 1] == '/') {
            out += "\\\\";
            // Steps over the pair's second slash; the output is as long as the input, so the
            // reserve is exact: "//srv/a" gives "\\srv\a".
            ++i;
        } else if (path[i] == '/') {
            out += '\\';
        } else {
            out += path[i];
        }
    }
    return out;
}

std::vector<std::string> net_use_argv(char letter, std::string_view path, std::string net) {
    return {std::move(net), "use", std::string(1, letter) + ":", to_windows_separators(path), "/persistent:yes"};
}

MapOutcome NetUseDrive::map(char letter, const std::string& path, std::stop_token stop) {
    RunRequest request{net_use_argv(letter, path, net_)};
    RunResult result = runner_.run(request, stop);
    if (result.ok()) return MapOutcome{true, letter, {}};
    return MapOutcome{false, 0, describe_run(request, result)};
}

} // namespace platform
