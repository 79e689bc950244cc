// The debug console's capture on Windows: everything written to standard output and standard error
// (the C runtime, the C++ streams, the log, the process's standard handles, other threads, Tcl's own
// channels and its background errors) arrives in order; the streams come back as they were; a program
// started meanwhile never holds the pipe; and output that was redirected when the program started
// (to a file, to a pipe, even one that nobody reads) still receives every line. The test program
// itself plays the started programs and the redirected one, by the role VELLUMRY_TEST_ROLE gives it.
#include <gtest/gtest.h>

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/log.hpp"
#include "platform/launcher.hpp"
#include "platform/output_capture.hpp"
#include "platform/windows/wide.hpp"
#include "support/eventually.hpp"
#include "ui/host.hpp"
#include "windows/test_files.hpp"

namespace {

using platform::windows::from_wide;
using windows_test::Folder;
using windows_test::read_file;
using windows_test::self_path;
using windows_test::wait_for_file;
using windows_test::write_file;

struct Recorder {
    std::mutex mutex;
    std::string text;
    void add(std::string_view t) {
        std::lock_guard lock(mutex);
        text += t;
    }
    std::string get() {
        std::lock_guard lock(mutex);
        return text;
    }
};

// Every way a program writes to its standard streams but Tcl, one line each, in this order.
void write_every_way() {
    core::log::out("log out");
    core::log::err("log err");
    std::printf("printf %d\n", 1);
    std::cout << "cout line" << std::endl;
    std::cerr << "cerr line\n";
    std::thread([] { ::_write(2, "raw from a thread\n", 18); }).join();
    DWORD n = 0;
    ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "handle line\n", 12, &n, nullptr);
    std::fprintf(stderr, "bad \xFF byte\n");
}
// What the console receives of it: every line, the byte that is not UTF-8 made U+FFFD.
const std::string every_way =
    "log out\nlog err\nprintf 1\ncout line\ncerr line\nraw from a thread\nhandle line\nbad \xEF\xBF\xBD byte\n";
// What the original output receives of it: every byte as written.
const std::string every_way_bytes =
    "log out\nlog err\nprintf 1\ncout line\ncerr line\nraw from a thread\nhandle line\nbad \xFF byte\n";
// Lines written once the streams have come back.
void write_once_back() {
    std::printf("once back\n");
    core::log::err("error once back");
}

// The roles, played before any test runs.
const bool started_as_helper = [] {
    std::wstring arg;
    std::wstring role = windows_test::take_role(arg);
    if (role.empty()) return false;
    if (role == L"hold") {
        // A started program: a line on its standard output, its process id in `arg`, then it waits.
        DWORD n = 0;
        ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), "line of the started program\n", 28, &n, nullptr);
        write_file(arg, std::to_string(::GetCurrentProcessId()));
        ::Sleep(INFINITE);
    }
    if (role == L"capture") {
        // A program started with its output redirected: captures, writes every way, gives the streams
        // back and writes once more; what it captured goes into `arg`.
        Recorder got;
        {
            platform::OutputCapture capture([&](std::string_view t) { got.add(t); });
            write_every_way();
            capture.restore();
            if (!capture.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(60))) ::ExitProcess(2);
            write_once_back();
        }
        write_file(arg, got.get());
        ::ExitProcess(0);
    }
    ::ExitProcess(99);
}();

// Points the C runtime's descriptors 1 and 2 and the process's standard handles at `out` and `err`, as
// a parent that redirected them would have started the process; then puts back what was there.
class StandardStreamsAt {
public:
    StandardStreamsAt(HANDLE out, HANDLE err) {
        std::fflush(nullptr);
        kept_[0] = ::_dup(1);
        kept_[1] = ::_dup(2);
        point(1, STD_OUTPUT_HANDLE, out);
        point(2, STD_ERROR_HANDLE, err);
    }
    ~StandardStreamsAt() {
        std::fflush(nullptr);
        const DWORD ids[] = {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        for (int i = 0; i < 2; ++i) {
            ::_dup2(kept_[i], i + 1);
            ::_close(kept_[i]);
            ::SetStdHandle(ids[i], reinterpret_cast<HANDLE>(::_get_osfhandle(i + 1)));
        }
    }
    StandardStreamsAt(const StandardStreamsAt&) = delete;
    StandardStreamsAt& operator=(const StandardStreamsAt&) = delete;

private:
    static void point(int fd, DWORD id, HANDLE to) {
        HANDLE copy = nullptr;
        ::DuplicateHandle(::GetCurrentProcess(), to, ::GetCurrentProcess(), &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
        int given = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_WRONLY | _O_BINARY);
        ::_dup2(given, fd);
        ::_close(given);
        ::SetStdHandle(id, reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
    }
    int kept_[2];
};

// A file that every writer appends to (so that several handles to it never overwrite each other).
HANDLE append_to(const std::wstring& path, bool inheritable = false) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, inheritable};
    return ::CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                         CREATE_ALWAYS, 0, nullptr);
}

// Whether two handles lead to the same file.
bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION x{}, y{};
    return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
           x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
           x.nFileIndexLow == y.nFileIndexLow;
}

// Everything that comes out of a pipe until its last writer has gone, read on a thread of its own.
class PipeReader {
public:
    explicit PipeReader(HANDLE read_end) : read_end_(read_end) {
        thread_ = std::thread([this] {
            char buffer[4096];
            DWORD n = 0;
            while (::ReadFile(read_end_, buffer, sizeof buffer, &n, nullptr) && n > 0) text_.append(buffer, n);
        });
    }
    ~PipeReader() {
        if (thread_.joinable()) thread_.join();
        ::CloseHandle(read_end_);
    }
    std::string all() {
        if (thread_.joinable()) thread_.join();
        return text_;
    }

private:
    HANDLE read_end_;
    std::string text_;
    std::thread thread_;
};

TEST(WindowsOutputCapture, EveryWayOfWritingArrivesInOrderAndTheStreamsComeBack) {
    ::_putenv_s("TCL_LIBRARY", VELLUMRY_TCL_LIBRARY);
    std::unique_ptr<ui::Host> host = ui::Host::create();
    Folder folder(L"every-way");
    // The process's output went to files when it started.
    HANDLE out_file = append_to(folder.path() + L"\\out.txt");
    HANDLE err_file = append_to(folder.path() + L"\\err.txt");
    ASSERT_NE(out_file, INVALID_HANDLE_VALUE);
    ASSERT_NE(err_file, INVALID_HANDLE_VALUE);
    Recorder got;
    {
        StandardStreamsAt given(out_file, err_file);
        {
            platform::OutputCapture capture([&](std::string_view t) { got.add(t); });
            HANDLE now = ::GetStdHandle(STD_OUTPUT_HANDLE);
            EXPECT_EQ(::GetFileType(now), static_cast<DWORD>(FILE_TYPE_PIPE));
            EXPECT_EQ(now, reinterpret_cast<HANDLE>(::_get_osfhandle(1)));
            EXPECT_EQ(::GetStdHandle(STD_ERROR_HANDLE), reinterpret_cast<HANDLE>(::_get_osfhandle(2)));
            for (HANDLE h : {now, ::GetStdHandle(STD_ERROR_HANDLE)}) {
                DWORD flags = 0;
                ::GetHandleInformation(h, &flags);
                EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u) << "the pipe is never inherited";
            }
            // A crash report goes past the pipe, to the original standard error.
            EXPECT_EQ(core::log::crash_stream(), capture.original_stderr());
            EXPECT_TRUE(same_file(reinterpret_cast<HANDLE>(::_get_osfhandle(capture.original_stderr())), err_file));

            write_every_way();
            host->call({"puts", "stdout", "tcl 中文"});
            host->call({"puts", "stderr", "tcl err"});
            // An error in a callback of the event loop: the host's handler reports it on standard error.
            host->call({"after", "0", "error boom"});
            ASSERT_TRUE(testing_support::eventually([&] {
                host->update();
                return got.get().find("boom") != std::string::npos;
            }));

            capture.restore();
            EXPECT_TRUE(capture.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
            EXPECT_EQ(capture.dropped(), 0u);
            // The streams are back: the descriptors and the process's handles lead to the files again.
            EXPECT_TRUE(same_file(reinterpret_cast<HANDLE>(::_get_osfhandle(1)), out_file));
            EXPECT_TRUE(same_file(::GetStdHandle(STD_OUTPUT_HANDLE), out_file));
            EXPECT_TRUE(same_file(::GetStdHandle(STD_ERROR_HANDLE), err_file));
            EXPECT_EQ(core::log::crash_stream(), 2);
            write_once_back();
            host->call({"puts", "stdout", "tcl once back"});
        }
    }
    const std::string tcl = "tcl 中文\ntcl err\nError in a callback of the event loop:\nboom\n";
    const std::string captured = got.get();
    EXPECT_EQ(captured.substr(0, every_way.size() + tcl.size()), every_way + tcl);
    EXPECT_TRUE(captured.ends_with("\n"));
    EXPECT_EQ(captured.find("once back"), std::string::npos) << "nothing after the end is captured";
    // The output the process was started with received every byte, then what came after.
    EXPECT_EQ(read_file(folder.path() + L"\\out.txt"),
              every_way_bytes + captured.substr(every_way.size()) + "once back\ntcl once back\n");
    EXPECT_EQ(read_file(folder.path() + L"\\err.txt"), "error once back\n");
    ::CloseHandle(out_file);
    ::CloseHandle(err_file);
}

TEST(WindowsOutputCapture, AStartedProgramNeverHoldsThePipe) {
    Folder folder(L"started");
    HANDLE out_file = append_to(folder.path() + L"\\out.txt");
    ASSERT_NE(out_file, INVALID_HANDLE_VALUE);
    const std::wstring pid_file = folder.path() + L"\\pid";
    Recorder got;
    HANDLE child = nullptr;
    // Ends the started program (a reader waiting for it then meets its end too).
    auto end_child = [&] {
        if (!child) return;
        ::TerminateProcess(child, 0);
        ::WaitForSingleObject(child, INFINITE);
        ::CloseHandle(child);
        child = nullptr;
    };
    {
        StandardStreamsAt given(out_file, out_file);
        // What the start of the process remembers for the programs it starts.
        platform::remember_standard_streams();
        platform::OutputCapture capture([&](std::string_view t) { got.add(t); });
        // Made after the capture, so the program is ended before the capture waits for its reader.
        std::shared_ptr<void> ends_child(nullptr, [&](void*) { end_child(); });
        auto launcher = platform::make_launcher(from_wide(folder.path()));
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", (L"hold|" + pid_file).c_str());
        platform::LaunchResult started = launcher->start_program(from_wide(self_path()));
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
        ASSERT_TRUE(started.ok) << started.error;
        ASSERT_TRUE(wait_for_file(pid_file));
        child = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(std::stoul(read_file(pid_file))));
        ASSERT_NE(child, nullptr);
        core::log::out("before the end");
        capture.restore();
        // The started program still runs: had it the pipe, the reader would wait for it.
        EXPECT_TRUE(capture.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(60)))
            << "the reader waits for the started program";
        EXPECT_EQ(::WaitForSingleObject(child, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the started program still runs";
    }
    platform::remember_standard_streams();
    EXPECT_EQ(got.get(), "before the end\n");
    // The started program wrote where the process's own output went when it started.
    std::string out = read_file(folder.path() + L"\\out.txt");
    EXPECT_NE(out.find("line of the started program\n"), std::string::npos) << out;
    EXPECT_NE(out.find("before the end\n"), std::string::npos) << out;
    ::CloseHandle(out_file);
}

TEST(WindowsOutputCapture, ARedirectedStandardOutputReceivesEveryLine) {
    Folder folder(L"redirected");
    enum class Place { file, pipe };
    struct Case {
        const char* name;
        Place out;
        Place err;
        bool shared; // one handle for both streams, as `2>&1` gives
    };
    const Case cases[] = {
        {"a file for both", Place::file, Place::file, true},
        {"a pipe for both", Place::pipe, Place::pipe, true},
        {"a pipe for output, a file for errors", Place::pipe, Place::file, false},
        {"a file for output, a pipe for errors", Place::file, Place::pipe, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::wstring stem = folder.path() + L"\\" + std::to_wstring(++n);
        // The streams the program is started with, and what reads them here.
        struct Given {
            HANDLE handle = nullptr;
            std::unique_ptr<PipeReader> pipe;
            std::wstring file;
        };
        auto make = [&](Place place, const std::wstring& name) {
            Given g;
            if (place == Place::file) {
                g.file = stem + name;
                g.handle = append_to(g.file, true);
            } else {
                SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
                HANDLE read_end = nullptr;
                ::CreatePipe(&read_end, &g.handle, &inherit, 0);
                ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
                g.pipe = std::make_unique<PipeReader>(read_end);
            }
            return g;
        };
        Given out = make(c.out, L"-out.txt");
        Given err_own = c.shared ? Given{} : make(c.err, L"-err.txt");
        Given& err = c.shared ? out : err_own;
        const std::wstring result = stem + L"-captured.txt";

        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", (L"capture|" + result).c_str());
        std::wstring self = self_path(), line = L"\"" + self + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = out.handle;
        startup.hStdError = err.handle;
        PROCESS_INFORMATION child{};
        BOOL started = ::CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                        nullptr, &startup, &child);
        ::SetEnvironmentVariableW(L"VELLUMRY_TEST_ROLE", nullptr);
        // Only the program holds the write ends now.
        ::CloseHandle(out.handle);
        if (!c.shared) ::CloseHandle(err.handle);
        ASSERT_TRUE(started);
        ::WaitForSingleObject(child.hProcess, INFINITE);
        DWORD code = 99;
        ::GetExitCodeProcess(child.hProcess, &code);
        ::CloseHandle(child.hProcess);
        ::CloseHandle(child.hThread);
        EXPECT_EQ(code, 0u);
        EXPECT_EQ(read_file(result), every_way);

        // Every byte went on to standard output as well; once back, printf writes through a descriptor
        // in text mode again, as the program was started with (a line end is CR LF there).
        auto text = [](Given& g) { return g.pipe ? g.pipe->all() : read_file(g.file); };
        if (c.shared) {
            EXPECT_EQ(text(out), every_way_bytes + "once back\r\nerror once back\n");
        } else {
            EXPECT_EQ(text(out), every_way_bytes + "once back\r\n");
            EXPECT_EQ(text(err), "error once back\n");
        }
    }
}

TEST(WindowsOutputCapture, AStalledStandardOutputNeverStallsAWriter) {
    // Standard output is a pipe that nobody reads.
    HANDLE read_end = nullptr, write_end = nullptr;
    ASSERT_TRUE(::CreatePipe(&read_end, &write_end, nullptr, 0));
    Recorder got;
    std::uint64_t dropped = 0;
    {
        StandardStreamsAt given(write_end, write_end);
        platform::OutputCapture capture([&](std::string_view t) { got.add(t); });
        std::string line(1023, 'z');
        for (int i = 0; i < 4096; ++i) core::log::out(line); // 4 MiB; a writer that waited would never end
        capture.restore();
        EXPECT_TRUE(capture.join_until(std::chrono::steady_clock::now() + std::chrono::seconds(60)));
        dropped = capture.dropped();
    }
    ::CloseHandle(write_end);
    ::CloseHandle(read_end);
    EXPECT_EQ(got.get().size(), 4096u * 1024);
    EXPECT_GT(dropped, 0u);
}

} // namespace
