#pragma once
// Starts a desktop entry the way a GLib desktop does (`gio launch`, GLib's own reading of the entry),
// with a program folder whose "vellumry" only records how it was started.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace testing_support {

// Puts into `folder` a program "vellumry" that writes the path it was started by and its arguments,
// one a line, to the file named by $VELLUMRY_RECORD.
inline void put_recording_program(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::path program = folder / "vellumry";
    std::ofstream(program) << "#!/bin/sh\n"
                              "printf '%s\\n' \"$0\" \"$@\" > \"$VELLUMRY_RECORD.part\"\n"
                              "mv \"$VELLUMRY_RECORD.part\" \"$VELLUMRY_RECORD\"\n";
    ::chmod(program.c_str(), 0755);
}

struct GlibLaunch {
    int status = -1;        // gio's exit status
    std::string gio_output; // what gio wrote (its reason when it refused the entry)
    // What the started program recorded: the path it was started by, then its arguments.
    std::vector<std::string> started;
};

// `gio launch entry`; waits up to 10 s for the started program's record (`record`, a file that must
// not exist yet).
inline GlibLaunch launch_with_glib(const std::filesystem::path& entry, const std::filesystem::path& record) {
    GlibLaunch result;
    std::filesystem::path output = record.string() + ".gio";
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("VELLUMRY_RECORD=", 0) != 0) env_text.push_back(*e);
    env_text.push_back("VELLUMRY_RECORD=" + record.string());
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::string gio = "gio", launch = "launch", path = entry.string();
    char* argv[] = {gio.data(), launch.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid;
    int spawned = posix_spawnp(&pid, "gio", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        result.gio_output = "gio could not be started (package libglib2.0-bin)";
        return result;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::stringstream said;
    said << std::ifstream(output).rdbuf();
    result.gio_output = said.str();
    if (result.status != 0) return result;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) result.started.push_back(line);
    return result;
}

} // namespace testing_support
