/*
 * Lays out an install in a temporary directory and starts programs as child processes whose output
 * and lifetime a test can follow. ProgramInstall supplies the executable's path; Process spawns in
 * its constructor and sends the child's two output streams to files of their own. wait(), kill()
 * and the destructor share status_: while it is empty the child has not been reaped, so its pid
 * still belongs to it. Once it is set, waiting again just returns the stored value.
 */
#pragma once
// Runs the built vellumry from a temporary program folder of its own: the executable and its
// build/assets_info.json copied there, as a release would lay them out.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

// POSIX leaves declaring this to the program that uses it.
extern char** environ;

namespace testing_support {

class ProgramInstall {
public:
    ProgramInstall() {
        namespace fs = std::filesystem;
        // These calls throw on failure, so a missing build product fails the test here and not
        // later at the spawn. copy_file carries the permission bits over, which keeps the copy
        // executable.
        fs::create_directories(dir_ / "build");
        fs::copy_file(VELLUMRY_BINARY, dir_ / "vellumry");
        for (const char* module : {"vellumry-vips.so", "vellumry-tray.so"})
            fs::copy_file(fs::path(VELLUMRY_BINARY).parent_path() / module, dir_ / module);
        fs::copy_file(VELLUMRY_ASSETS_JSON, dir_ / "build/assets_info.json");
    }
    std::string exe() const { return (dir_ / "vellumry").string(); }
    const TempDir& dir() const { return dir_; }
    std::filesystem::path operator/(const std::string& p) const { return dir_ / p; }

private:
    TempDir dir_;
};

// Changes to the test's environment for a started program: a value sets the variable, no value
// removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// Owns one child from spawn to reaping; a child still running when the object goes is killed.
class Process {
public:
    Process(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
            const std::filesystem::path& output_dir, const EnvChanges& env_changes = {})
        : out_path_(output_dir / ("out-" + std::to_string(++counter()))), err_path_(out_path_.string() + ".err") {
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The child carries these actions out in the order added, so a relative output path is
        // resolved in the test's directory, before the change to `cwd`.
        posix_spawn_file_actions_addopen(&fa, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&fa, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(exe.c_str()));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env_entries;
        // Each inherited variable named in env_changes is dropped, whether it is to be set or
        // removed; the set ones are appended below. With {A: "1", B: none}, the old A and B both
        // go and "A=1" is added, so A occurs once.
        for (char** e = environ; *e; ++e) {
            const char* eq = std::strchr(*e, '=');
            std::string name = eq ? std::string(*e, static_cast<size_t>(eq - *e)) : std::string(*e);
            if (!env_changes.count(name)) env_entries.emplace_back(*e);
        }
        for (const auto& [name, value] : env_changes)
            if (value) env_entries.push_back(name + "=" + *value);
        // Pointers are taken only once env_entries is complete: growing the vector could move the
        // strings and leave them dangling.
        std::vector<char*> envp;
        for (auto& e : env_entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
    }
    ~Process() {
        // SIGKILL can't be caught, so the blocking waitpid comes to an end and no zombie stays
        // behind. After a reaping the pid may be another process's, hence the check of status_.
        if (pid_ > 0 && !status_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    pid_t pid() const { return pid_; }
    // The exit status, waiting at most `limit`; nothing when it is still running.
    std::optional<int> wait(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!status_) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                // A death by signal is given as shells do: SIGKILL (9) becomes 137.
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                break;
            }
            // Checked after the poll, so even a zero limit looks at the child once.
            if (std::chrono::steady_clock::now() > end) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }
    void kill(int signal = SIGKILL) {
        ::kill(pid_, signal);
        // Reaps the child and stores its status. A signal the program handles may leave it running
        // past the default limit; status_ then stays empty.
        wait();
    }
    std::string out() const { return read_bytes(out_path_); }
    std::string err() const { return read_bytes(err_path_); }
    // True once the process holds `path` open.
    bool holds_open(const std::filesystem::path& path) const {
        std::error_code ec;
        // Each entry is a link to the open file, compared as text: `path` must be absolute and
        // free of links. When the directory can't be opened, the loop has no entries and the
        // answer is false.
        for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd", ec)) {
            std::error_code ec2;
            if (std::filesystem::read_symlink(e.path(), ec2) == path) return true;
        }
        return false;
    }
    std::filesystem::path cwd() const {
        std::error_code ec;
        return std::filesystem::read_symlink("/proc/" + std::to_string(pid_) + "/cwd", ec);
    }

private:
    static int& counter() {
        // Shared by every Process, so several can use one output directory: the first writes out-1
        // and out-1.err, the next out-2.
        static int n = 0;
        return n;
    }
    std::filesystem::path out_path_, err_path_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

} // namespace testing_support
