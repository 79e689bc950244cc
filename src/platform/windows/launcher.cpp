// Opening things on a Windows desktop. Files, folders and web addresses go to the shell's default
// handler (ShellExecuteExW, which shows no box of its own: a failure comes back to the caller);
// programs (.exe .com, and .bat .cmd through cmd.exe) start as child processes in the program folder,
// with the environment of the start, in a process group of their own. They inherit no handle but the
// standard streams the process was started with: a program started while the debug console captures
// the output writes where the process's own output went, never into the console's pipe. Nothing waits
// for them; their handles are closed at once.
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cwchar>
#include <cwctype>
#include <mutex>
#include <optional>

#include "platform/launcher.hpp"
#include "platform/platform.hpp"
#include "platform/windows/child_setup.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/wide.hpp"

namespace platform {
namespace {

using windows::error_text;
using windows::to_wide;

std::mutex environment_mutex;
std::optional<std::wstring> remembered_environment;

// Duplicates of the standard input, output and error handles as they were at the start (not
// inheritable; null for a stream the process lacked), held for the life of the process.
std::mutex streams_mutex;
HANDLE remembered_streams[3] = {};

// Whether `h` leads somewhere a started program's output should go: not nowhere, not the null device.
bool leads_somewhere(HANDLE h) {
    if (!h) return false;
    DWORD console_mode = 0;
    return ::GetFileType(h) != FILE_TYPE_CHAR || ::GetConsoleMode(h, &console_mode);
}

// The standard streams a started program gets: inheritable copies of the remembered ones, closed with
// this object.
class ChildStreams {
public:
    ChildStreams() {
        std::lock_guard lock(streams_mutex);
        // When the process was started with its output going somewhere (a console, a file, a pipe), the
        // program gets the same three streams. Otherwise it gets none from us: a console program then
        // makes a console of its own, as it would when started from the desktop.
        if (!leads_somewhere(remembered_streams[1]) && !leads_somewhere(remembered_streams[2])) return;
        given_ = true;
        for (int i = 0; i < 3; ++i)
            if (remembered_streams[i])
                ::DuplicateHandle(::GetCurrentProcess(), remembered_streams[i], ::GetCurrentProcess(), &copies_[i], 0,
                                  TRUE, DUPLICATE_SAME_ACCESS);
    }
    ~ChildStreams() {
        for (HANDLE h : copies_)
            if (h) ::CloseHandle(h);
    }
    ChildStreams(const ChildStreams&) = delete;
    ChildStreams& operator=(const ChildStreams&) = delete;

    bool given() const { return given_; }
    HANDLE operator[](int i) const { return copies_[i]; }

private:
    bool given_ = false;
    HANDLE copies_[3] = {};
};

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }
constexpr const char* embedded_nul = "embedded null byte";

// The process's environment as it is now, as a block for CreateProcessW.
std::wstring current_environment_block() {
    std::wstring block;
    if (wchar_t* strings = ::GetEnvironmentStringsW()) {
        const wchar_t* end = strings;
        while (*end) end += std::wcslen(end) + 1;
        block.assign(strings, static_cast<size_t>(end - strings));
        ::FreeEnvironmentStringsW(strings);
    }
    block += L'\0';
    if (block.size() == 1) block += L'\0'; // an empty block is two NULs
    return block;
}

// The extension of the path's last element, in lower case (".bat"), or empty.
std::wstring extension_of(const std::wstring& path) {
    size_t element = path.find_last_of(L"\\/");
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || (element != std::wstring::npos && dot < element)) return {};
    std::wstring ext = path.substr(dot);
    for (wchar_t& c : ext) c = static_cast<wchar_t>(std::towlower(c));
    return ext;
}

// The shell wants COM on the calling thread; a thread that has it in another mode keeps it.
class ComForCall {
public:
    ComForCall() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ~ComForCall() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ComForCall(const ComForCall&) = delete;
    ComForCall& operator=(const ComForCall&) = delete;

private:
    HRESULT result_;
};

class WindowsLauncher final : public Launcher {
public:
    explicit WindowsLauncher(std::string program_dir) : dir_(std::move(program_dir)) {}

    LaunchResult open_path(const std::string& path) override {
        if (path.empty()) return LaunchResult::failure(error_text(ERROR_FILE_NOT_FOUND));
        if (holds_nul(path)) return LaunchResult::failure(embedded_nul);
        std::wstring absolute = to_wide(join_path(dir_, path));
        if (::GetFileAttributesW(absolute.c_str()) == INVALID_FILE_ATTRIBUTES)
            return LaunchResult::failure(error_text(::GetLastError()));
        return shell_open(absolute);
    }

    LaunchResult open_url(const std::string& url) override {
        if (holds_nul(url)) return LaunchResult::failure(embedded_nul);
        return shell_open(to_wide(with_default_scheme(url)));
    }

    LaunchResult start_program(const std::string& path) override {
        if (path.empty()) return LaunchResult::failure(error_text(ERROR_FILE_NOT_FOUND));
        if (holds_nul(path)) return LaunchResult::failure(embedded_nul);
        std::wstring program = to_wide(join_path(dir_, path));
        std::wstring ext = extension_of(program);
        std::wstring application, line;
        if (ext == L".bat" || ext == L".cmd") {
            // cmd.exe would read the path as another one: refused rather than run.
            if (!windows::batch_path_is_safe(program))
                return LaunchResult::failure(error_text(ERROR_INVALID_NAME) +
                                             " (cmd.exe cannot run a batch file whose path holds '%', a quote or a "
                                             "control character)");
            application = system_cmd();
            if (application.empty()) return LaunchResult::failure(error_text(::GetLastError()));
            line = L"cmd.exe " + windows::batch_arguments(program);
        } else {
            std::optional<std::wstring> quoted = windows::command_line(program, {});
            if (!quoted) return LaunchResult::failure(error_text(ERROR_INVALID_NAME));
            application = program;
            line = *quoted;
        }
        std::wstring environment = windows::child_environment_block();
        std::wstring folder = to_wide(dir_);
        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = sizeof startup;
        DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | CREATE_DEFAULT_ERROR_MODE;
        // Always named, one way or the other: left unnamed, wine hands a child the process's standard
        // handles as they are now, which may be the debug console's pipe.
        ChildStreams streams;
        if (streams.given()) {
            startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
            startup.StartupInfo.hStdInput = streams[0];
            startup.StartupInfo.hStdOutput = streams[1];
            startup.StartupInfo.hStdError = streams[2];
        } else {
            flags |= CREATE_NEW_CONSOLE;
        }
        windows::InheritedHandles inherited({streams[0], streams[1], streams[2]});
        if (inherited.list()) {
            startup.lpAttributeList = inherited.list();
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
        PROCESS_INFORMATION child{};
        // The application is named in full: no search of the working folder or PATH.
        if (!::CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, inherited.list() ? TRUE : FALSE,
                              flags, environment.data(), folder.empty() ? nullptr : folder.c_str(),
                              &startup.StartupInfo, &child))
            return LaunchResult::failure(error_text(::GetLastError()));
        ::CloseHandle(child.hThread);
        ::CloseHandle(child.hProcess);
        return LaunchResult::success();
    }

private:
    static std::wstring system_cmd() {
        wchar_t folder[MAX_PATH + 1];
        UINT n = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
        if (n == 0 || n > MAX_PATH) return {};
        return std::wstring(folder, n) + L"\\cmd.exe";
    }

    LaunchResult shell_open(const std::wstring& target) {
        ComForCall com;
        std::wstring folder = to_wide(dir_);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof info;
        // No box of the shell's own (not even "no program is set for this type"): the caller shows it.
        info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.lpFile = target.c_str();
        info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!::ShellExecuteExW(&info)) return LaunchResult::failure(error_text(::GetLastError()));
        return LaunchResult::success();
    }

    std::string dir_;
};

} // namespace

std::wstring windows::child_environment_block() {
    {
        std::lock_guard lock(environment_mutex);
        if (remembered_environment) return *remembered_environment;
    }
    return current_environment_block();
}

std::unique_ptr<Launcher> make_launcher(std::string program_dir) {
    return std::make_unique<WindowsLauncher>(std::move(program_dir));
}

void remember_standard_streams() {
    const DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    std::lock_guard lock(streams_mutex);
    for (int i = 0; i < 3; ++i) {
        if (remembered_streams[i]) ::CloseHandle(remembered_streams[i]);
        remembered_streams[i] = nullptr;
        HANDLE h = ::GetStdHandle(ids[i]);
        if (h && h != INVALID_HANDLE_VALUE)
            ::DuplicateHandle(::GetCurrentProcess(), h, ::GetCurrentProcess(), &remembered_streams[i], 0, FALSE,
                              DUPLICATE_SAME_ACCESS);
    }
}

void remember_environment() {
    std::wstring block = current_environment_block();
    std::lock_guard lock(environment_mutex);
    remembered_environment = std::move(block);
}

} // namespace platform
