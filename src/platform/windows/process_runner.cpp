// Running a program to its end on Windows: CreateProcessW from an argv array (quoted as
// CommandLineToArgvW reads it back, no shell), without a console window, inside a job object of its
// own so that a time-out or a stop ends the program and everything it started. Standard input is the
// null device; standard output and standard error go into pipes when asked, else to the null device
// too (a GUI program has no streams of its own to give). The caller's thread waits, polling the
// process and the pipes.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_runner.hpp"
#include "platform/windows/child_setup.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::error_text;
using windows::to_wide;

constexpr size_t max_output = 1 << 20;
// The exit code a killed tree gets: 128 + SIGKILL, as a killed process group reads on Linux.
constexpr UINT killed_status = 137;

class Handle {
public:
    explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    HANDLE* out() { return &h_; }
    void reset() {
        if (h_) ::CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_;
};

// A pipe whose write end the child inherits and whose read end stays ours alone.
bool make_pipe(Handle& read_end, Handle& write_end) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) return false;
    ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
    return true;
}

class WindowsProcessRunner final : public ProcessRunner {
public:
    RunResult run(const RunRequest& request, std::stop_token stop) override {
        RunResult result;
        auto fail = [&](DWORD e) {
            result.end = RunResult::End::not_started;
            result.error = error_text(e);
            return result;
        };
        if (request.argv.empty()) return fail(ERROR_INVALID_PARAMETER);
        std::vector<std::wstring> arguments;
        for (size_t i = 1; i < request.argv.size(); ++i) arguments.push_back(to_wide(request.argv[i]));
        std::optional<std::wstring> line = windows::command_line(to_wide(request.argv[0]), arguments);
        if (!line) return fail(ERROR_INVALID_NAME);

        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                     nullptr));
        Handle null_out(::CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                      0, nullptr));
        if (!null_in.get() || !null_out.get()) return fail(::GetLastError());
        Handle out_read, out_write, err_read, err_write;
        if ((request.capture_stdout && !make_pipe(out_read, out_write)) ||
            (request.capture_stderr && !make_pipe(err_read, err_write)))
            return fail(::GetLastError());

        // Killing the job kills the tree; so does our end, should we end first.
        Handle job(::CreateJobObjectW(nullptr, nullptr));
        if (!job.get()) return fail(::GetLastError());
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
        startup.StartupInfo.hStdInput = null_in.get();
        startup.StartupInfo.hStdOutput = out_write.get() ? out_write.get() : null_out.get();
        startup.StartupInfo.hStdError = err_write.get() ? err_write.get() : null_out.get();
        std::vector<HANDLE> handed = {null_in.get(), null_out.get()};
        for (HANDLE h : {out_write.get(), err_write.get()})
            if (h) handed.push_back(h);
        windows::InheritedHandles inherited(handed);
        startup.lpAttributeList = inherited.list();

        std::wstring environment = windows::child_environment_block();
        PROCESS_INFORMATION child{};
        DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | CREATE_DEFAULT_ERROR_MODE |
                      (inherited.list() ? EXTENDED_STARTUPINFO_PRESENT : 0);
        // No application name: the program is looked up as Windows looks a command's first word up.
        if (!::CreateProcessW(nullptr, line->data(), nullptr, nullptr, TRUE, flags, environment.data(), nullptr,
                              &startup.StartupInfo, &child))
            return fail(::GetLastError());
        Handle process(child.hProcess), thread(child.hThread);
        // In the job before it runs a single instruction, so nothing it starts escapes it.
        if (!::AssignProcessToJobObject(job.get(), process.get())) {
            DWORD e = ::GetLastError();
            ::TerminateProcess(process.get(), killed_status);
            ::WaitForSingleObject(process.get(), INFINITE);
            return fail(e);
        }
        ::ResumeThread(thread.get());
        out_write.reset();
        err_write.reset();
        null_in.reset();
        null_out.reset();

        struct Stream {
            Handle& pipe;
            std::string& kept;
            size_t bound;
        };
        Stream streams[] = {{out_read, result.output, max_output}, {err_read, result.errors, max_kept_errors}};
        // Reads what the pipes hold now, without waiting; past its bound a stream is read and dropped.
        auto read_available = [&] {
            for (Stream& s : streams) {
                for (;;) {
                    if (!s.pipe.get()) break;
                    DWORD available = 0;
                    if (!::PeekNamedPipe(s.pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
                        s.pipe.reset(); // its end, or a broken pipe
                        break;
                    }
                    if (available == 0) break;
                    char buffer[4096];
                    DWORD n = 0;
                    if (!::ReadFile(s.pipe.get(), buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) {
                        s.pipe.reset();
                        break;
                    }
                    if (s.kept.size() < s.bound) s.kept.append(buffer, std::min<size_t>(n, s.bound - s.kept.size()));
                }
            }
        };

        auto deadline = std::chrono::steady_clock::now() + request.timeout;
        for (;;) {
            DWORD waited = ::WaitForSingleObject(process.get(), 20);
            read_available();
            if (waited == WAIT_OBJECT_0) break;
            bool timed_out = std::chrono::steady_clock::now() >= deadline;
            if (timed_out || stop.stop_requested()) {
                ::TerminateJobObject(job.get(), killed_status);
                ::WaitForSingleObject(process.get(), INFINITE);
                DWORD code = killed_status;
                ::GetExitCodeProcess(process.get(), &code);
                result.end = timed_out ? RunResult::End::timed_out : RunResult::End::stopped;
                result.status = static_cast<int>(code);
                return result;
            }
        }
        // What it left in the pipes; a program it started that still holds them does not keep us.
        read_available();
        DWORD code = 0;
        ::GetExitCodeProcess(process.get(), &code);
        result.end = RunResult::End::exited;
        result.status = static_cast<int>(code);
        return result;
    }
};

} // namespace

std::unique_ptr<ProcessRunner> make_process_runner() { return std::make_unique<WindowsProcessRunner>(); }

} // namespace platform
