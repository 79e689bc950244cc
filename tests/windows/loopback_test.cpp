// The Windows side of the loopback port: the listener and the second start's client on Winsock, and
// whose socket the other end is. On Windows the system's TCP table names the process holding a socket
// and its token names the user; under wine the table names none for most sockets, and the host's
// table tells the host user instead. Wine has one Windows user: "another user" is played here by a
// program of the host run as `nobody` (setpriv, as root), "unknown" through the tables handed to the
// check. The test program itself plays the running copy, by the role VELLUMRY_TEST_ROLE gives it.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "background/socket_server.hpp"
#include "core/error.hpp"
#include "core/stop_list.hpp"
#include "platform/loopback.hpp"
#include "platform/platform.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/tcp_owner.hpp"
#include "platform/windows/wide.hpp"
#include "shell/hand_off.hpp"
#include "support/capture_log.hpp"
#include "support/eventually.hpp"
#include "support/fake_dialogs.hpp"
#include "support/tcp_client.hpp"
#include "unit/socket_server_support.hpp"
#include "windows/test_files.hpp"

namespace {

using platform::PeerOwner;
using platform::windows::from_wide;
using platform::windows::OwnerTables;
using platform::windows::SocketPair;
using platform::windows::TcpTableRow;
using platform::windows::to_wide;
using testing_support::CaptureLog;
using testing_support::eventually;
using windows_test::exit_code_of;
using windows_test::Folder;
using windows_test::read_file;
using windows_test::self_path;
using windows_test::start_self;
using windows_test::wait_for_file;
using windows_test::write_file;

const std::string refused_prefix = "啟動Vellumry工具失敗，因為已有Vellumry工具的背景程式在執行。嘗試打開視窗失敗 ";

// The roles, played before any test runs.
const bool started_as_helper = [] {
    std::wstring arg;
    std::wstring role = windows_test::take_role(arg);
    if (role.empty()) return false;
    if (role == L"serve") {
        // The running copy: the loopback server on a free port, written to `arg`; each show_window
        // counted in `arg`.shows; "stop" ends the process with status 0.
        std::atomic<int> shows{0};
        std::promise<void> stopped;
        core::StopList stops;
        background::ServerActions actions;
        actions.show_window = [&] { write_file(arg + L".shows", std::to_string(++shows)); };
        actions.delete_window = [&] { stopped.set_value(); };
        background::ServerThread server(std::move(actions), 0, stops);
        while (server.server().port() == 0) ::Sleep(10);
        write_file(arg, std::to_string(server.server().port()));
        stopped.get_future().wait();
        stops.stop_all(std::chrono::seconds(5));
        ::ExitProcess(0);
    }
    if (role == L"exit") ::ExitProcess(0);
    if (role == L"sleep") {
        // Running: says so in `arg`, then waits.
        write_file(arg, "running");
        ::Sleep(INFINITE);
    }
    ::ExitProcess(99);
}();

// ---- programs of the host, under wine ----

// The host's path of a file of ours, as wine maps it.
std::string host_path(const std::wstring& path) {
    using UnixName = char*(CDECL*)(LPCWSTR);
    auto unix_name = reinterpret_cast<UnixName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!unix_name) return {};
    char* name = unix_name(path.c_str());
    if (!name) return {};
    std::string out = name;
    ::HeapFree(::GetProcessHeap(), 0, name);
    return out;
}

// Why the programs of the host that play another user cannot run here, or nothing when they can:
// wine, root on the host (to act as `nobody`), and the host's setpriv, bash and python3.
std::optional<std::string> no_host_users() {
    if (!platform::windows::running_under_wine()) return "another user is played by the host's nobody under wine only";
    OwnerTables tables = platform::windows::read_owner_tables();
    if (tables.host_uid != std::optional<std::uint32_t>(0)) return "needs root on the host to act as another user";
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    auto dos_name = reinterpret_cast<DosName>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    for (const char* tool : {"/usr/bin/setpriv", "/bin/bash", "/bin/sh", "/usr/bin/python3"}) {
        WCHAR* name = dos_name ? dos_name(tool) : nullptr;
        bool found = name && windows_test::exists(name);
        if (name) ::HeapFree(::GetProcessHeap(), 0, name);
        if (!found) return std::string("needs ") + tool + " on the host";
    }
    return std::nullopt;
}

// Runs `script` in the host's bash, as `nobody` when `as_nobody` (else as root), reading `input` (a
// file of ours; else nothing); what it writes goes into `out`, then a last line "done <status>".
// Nothing waits for it.
bool start_host_script(const std::string& script, bool as_nobody, const std::wstring& out,
                       const std::wstring& input = {}) {
    std::string target = host_path(out);
    std::string source = input.empty() ? "/dev/null" : host_path(input);
    if (target.empty() || source.empty()) return false;
    std::string inner = as_nobody ? "/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/bash -c \"$0\""
                                  : "/bin/bash -c \"$0\"";
    // The outer shell, as root, opens the files: `nobody` may not.
    std::string outer =
        inner + " < '" + source + "' > '" + target + "' 2>&1; echo \"done $?\" >> '" + target + "'";
    std::optional<std::wstring> line =
        platform::windows::command_line(L"/bin/sh", {L"-c", to_wide(outer), to_wide(script)});
    if (!line) return false;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    // Wine runs a program of the host by itself; no Windows process stands for it.
    if (!::CreateProcessW(nullptr, line->data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                          &child))
        return false;
    if (child.hThread) ::CloseHandle(child.hThread);
    if (child.hProcess) ::CloseHandle(child.hProcess);
    return true;
}

// Waits until what a host script wrote holds `text` (or the script has ended); what it wrote.
std::string wait_for_host_output(const std::wstring& out, const std::string& text) {
    std::string got;
    for (int i = 0; i < 6000; ++i, ::Sleep(10)) {
        got = read_file(out);
        if (got.find(text) != std::string::npos || got.find("done ") != std::string::npos) break;
    }
    return got;
}

// ---- the listener and the client ----

TEST(WindowsLoopback, TheSecondStartsRequestIsAnsweredAndItsOwnerIsUs) {
    platform::LoopbackListener listener(0);
    ASSERT_NE(listener.port(), 0);
    // Under wine the system's table names no process for a listener: the host's table tells its user.
    EXPECT_EQ(platform::loopback_listener_owner(listener.port()), PeerOwner::ours);
    // The port is ours alone while we hold it.
    EXPECT_THROW(platform::LoopbackListener again(listener.port()), core::Error);

    platform::Exchange exchange;
    std::thread client([&] {
        exchange = platform::tcp_request("127.0.0.1", listener.port(), "show_window", 1024, std::chrono::seconds(30));
    });
    platform::LoopbackListener::Event event;
    ASSERT_TRUE(listener.next(event));
    EXPECT_EQ(event.kind, platform::LoopbackListener::Event::Kind::connected);
    EXPECT_EQ(event.peer.host, "127.0.0.1");
    EXPECT_EQ(listener.peer_owner(event.connection), PeerOwner::ours);
    platform::LoopbackListener::Connection connection = event.connection;
    ASSERT_TRUE(listener.next(event));
    EXPECT_EQ(event.kind, platform::LoopbackListener::Event::Kind::readable);
    EXPECT_EQ(event.connection, connection);
    EXPECT_EQ(listener.receive(connection, 1024), "show_window");
    listener.send(connection, "ok");
    listener.close_connection(connection);
    client.join();
    EXPECT_TRUE(exchange.ok) << exchange.error;
    EXPECT_EQ(exchange.reply, "ok");

    // A peer that sends nothing goes idle; a stop from another thread ends the wait.
    platform::Exchange silent;
    std::thread quiet([&] {
        silent = platform::tcp_request("127.0.0.1", listener.port(), "", 16, std::chrono::seconds(30),
                                       [] { return std::string(); });
    });
    ASSERT_TRUE(listener.next(event));
    EXPECT_EQ(event.kind, platform::LoopbackListener::Event::Kind::connected);
    ASSERT_TRUE(listener.next(event));
    EXPECT_EQ(event.kind, platform::LoopbackListener::Event::Kind::idle);
    EXPECT_EQ(event.error.rfind("[WinError 10060] ", 0), 0u) << event.error;
    listener.close_connection(event.connection, true);
    quiet.join();
    std::thread stopper([&] { listener.shutdown(); });
    EXPECT_FALSE(listener.next(event));
    stopper.join();
}

TEST(WindowsLoopback, NobodyListeningIsARefusal) {
    std::uint16_t port;
    {
        platform::LoopbackListener listener(0);
        port = listener.port();
    }
    platform::Exchange exchange = platform::tcp_request("127.0.0.1", port, "show_window", 1024, std::chrono::seconds(30));
    EXPECT_FALSE(exchange.ok);
    EXPECT_TRUE(exchange.refused) << exchange.error;
    EXPECT_EQ(exchange.error.rfind("[WinError 10061] ", 0), 0u) << exchange.error;
    EXPECT_EQ(platform::loopback_listener_owner(port), PeerOwner::unknown);
}

TEST(WindowsLoopback, TheSecondStartHandsOffToAListenerOfOurs) {
    // The running copy is another process of ours.
    Folder folder(L"hand-off");
    const std::wstring port_file = folder.path() + L"\\port";
    PROCESS_INFORMATION running = start_self(L"serve", port_file);
    ASSERT_NE(running.hProcess, nullptr);
    ASSERT_TRUE(wait_for_file(port_file));
    auto port = static_cast<std::uint16_t>(std::stoi(read_file(port_file)));
    EXPECT_EQ(platform::loopback_listener_owner(port), PeerOwner::ours);

    CaptureLog log;
    ui::FakeDialogs dialogs;
    shell::hand_off_to_running_copy(dialogs, port);
    EXPECT_TRUE(dialogs.calls.empty()) << (dialogs.calls.empty() ? "" : dialogs.calls[0].text);
    EXPECT_EQ(log.out(), "來自Vellumry網連的回應: Show window success!\n");
    ASSERT_TRUE(wait_for_file(port_file + L".shows"));
    EXPECT_EQ(read_file(port_file + L".shows"), "1");

    EXPECT_EQ(testing_support::exchange(port, "stop"), "stopped");
    EXPECT_EQ(exit_code_of(running.hProcess), 0u);
}

// ---- whose socket it is ----

// The host's table as Linux prints it, with the rows given: {own address, other end, uid, inode}
// (addresses as "7F000001:1388", the address as a number and the port in hexadecimal).
struct HostRow {
    std::string local, remote;
    std::uint32_t uid;
    unsigned long inode;
};
std::string host_table(const std::vector<HostRow>& rows) {
    std::string text = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    int n = 0;
    for (const HostRow& row : rows) {
        char line[256];
        std::snprintf(line, sizeof line,
                      "%4d: %s %s 01 00000000:00000000 00:00000000 00000000 %5u        0 %lu 1 0000000000000000 20 4 30 "
                      "10 -1\n",
                      n++, row.local.c_str(), row.remote.c_str(), row.uid, row.inode);
        text += line;
    }
    return text;
}

TEST(WindowsLoopback, ASocketsOwnerIsItsProcesssUserElseItsHostUser) {
    // A client at 127.0.0.1:5000 whose other end is our port 1216; the host prints 127.0.0.1 as
    // 0100007F (the address as the little-endian host reads it) and ports as numbers.
    const std::uint32_t loopback = htonl(INADDR_LOOPBACK);
    const SocketPair client{loopback, htons(5000), loopback, htons(1216), false};
    const SocketPair listener{loopback, htons(1216), 0, 0, true};
    const std::string client_local = "0100007F:1388", server_local = "0100007F:04C0", nowhere = "00000000:0000";
    const std::uint32_t us = 1000, someone_else = 65534;

    // A process of ours that runs (ended only once it has started: a wine process ended while it starts
    // may be left behind), and one that has ended.
    Folder folder(L"owners");
    PROCESS_INFORMATION alive = start_self(L"sleep", folder.path() + L"\\running", true);
    ASSERT_NE(alive.hProcess, nullptr);
    if (!wait_for_file(folder.path() + L"\\running")) {
        ::TerminateProcess(alive.hProcess, 0);
        exit_code_of(alive.hProcess);
        FAIL() << "the sleeping process never started";
    }
    PROCESS_INFORMATION ended = start_self(L"exit", L"", true);
    ASSERT_NE(ended.hProcess, nullptr);
    const DWORD gone_pid = ended.dwProcessId;
    exit_code_of(ended.hProcess);

    auto row = [](const SocketPair& s, unsigned long pid) {
        return TcpTableRow{s.from_ip, s.from_port, s.to_ip, s.to_port, s.listening, pid};
    };
    struct Case {
        const char* name;
        std::vector<TcpTableRow> system;
        std::optional<std::string> host; // the host's table: under wine only
        SocketPair socket;
        PeerOwner owner;
    };
    const std::optional<std::string> ours_on_host = host_table({{client_local, server_local, us, 4711}});
    const std::vector<Case> cases = {
        {"the process holding it is this one", {row(client, ::GetCurrentProcessId())}, std::nullopt, client, PeerOwner::ours},
        {"the process holding it is another of ours", {row(client, alive.dwProcessId)}, std::nullopt, client,
         PeerOwner::ours},
        {"the process holding it is gone", {row(client, gone_pid)}, std::nullopt, client, PeerOwner::unknown},
        // A named process is the answer, whatever the host says.
        {"a process that is gone, the host naming us", {row(client, gone_pid)}, ours_on_host, client, PeerOwner::unknown},
        {"no process named, not under wine", {row(client, 0)}, std::nullopt, client, PeerOwner::unknown},
        {"no process named, the host's user is ours", {row(client, 0)}, ours_on_host, client, PeerOwner::ours},
        {"no process named, another host user",
         {row(client, 0)},
         host_table({{client_local, server_local, someone_else, 4711}}),
         client,
         PeerOwner::other},
        {"no process named, no process of the host holds it",
         {row(client, 0)},
         host_table({{client_local, server_local, us, 0}}),
         client,
         PeerOwner::unknown},
        {"no process named, not in the host's table",
         {row(client, 0)},
         host_table({{"0100007F:1389", server_local, us, 4711}}),
         client,
         PeerOwner::unknown},
        {"no row at all, the host's user is ours", {}, ours_on_host, client, PeerOwner::ours},
        {"only another pair's row", {row({loopback, htons(5001), loopback, htons(1216), false}, ::GetCurrentProcessId())},
         std::nullopt, client, PeerOwner::unknown},
        {"the listener, no process named, the host's user is ours",
         {row(listener, 0)},
         host_table({{server_local, nowhere, us, 99}}),
         listener,
         PeerOwner::ours},
        {"the listener, another host user",
         {row(listener, 0)},
         host_table({{server_local, nowhere, someone_else, 99}}),
         listener,
         PeerOwner::other},
        // A connection from the port is not its listener.
        {"only a connection at the listener's address", {row({loopback, htons(1216), loopback, htons(5000), false}, ::GetCurrentProcessId())},
         std::nullopt, listener, PeerOwner::unknown},
    };
    for (const Case& c : cases) {
        OwnerTables tables;
        tables.system = c.system;
        tables.host_table = c.host;
        if (c.host) tables.host_uid = us;
        EXPECT_EQ(platform::windows::socket_owner(tables, c.socket), c.owner) << c.name;
    }
    ::TerminateProcess(alive.hProcess, 0);
    exit_code_of(alive.hProcess);
}

TEST(WindowsLoopback, AHostProgramsConnectionIsJudgedByItsUser) {
    if (auto why = no_host_users()) GTEST_SKIP() << *why;
    Folder folder(L"host-client");
    platform::LoopbackListener listener(0);
    struct Case {
        bool as_nobody;
        PeerOwner owner;
    };
    for (const Case& c : {Case{true, PeerOwner::other}, Case{false, PeerOwner::ours}}) {
        SCOPED_TRACE(c.as_nobody ? "as nobody" : "as root");
        const std::wstring out = folder.path() + (c.as_nobody ? L"\\nobody.txt" : L"\\root.txt");
        // Connects, says so, and holds the connection until we close it.
        std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(listener.port()) +
                             " && echo connected && cat <&3 >/dev/null";
        ASSERT_TRUE(start_host_script(script, c.as_nobody, out));
        ASSERT_NE(wait_for_host_output(out, "connected").find("connected"), std::string::npos) << read_file(out);
        platform::LoopbackListener::Event event;
        ASSERT_TRUE(listener.next(event));
        ASSERT_EQ(event.kind, platform::LoopbackListener::Event::Kind::connected);
        EXPECT_EQ(listener.peer_owner(event.connection), c.owner);
        listener.close_connection(event.connection);
        EXPECT_NE(wait_for_host_output(out, "done").find("done"), std::string::npos) << read_file(out);
    }
}

TEST(WindowsLoopback, TheSecondStartRefusesAnotherUsersListener) {
    if (auto why = no_host_users()) GTEST_SKIP() << *why;
    Folder folder(L"host-listener");
    // A listener of `nobody` that would answer as the running copy does, and says what it received.
    const std::wstring program = folder.path() + L"\\listener.py";
    write_file(program, "import socket\n"
                        "s = socket.socket()\n"
                        "s.bind(('127.0.0.1', 0))\n"
                        "s.listen()\n"
                        "print('port', s.getsockname()[1], flush=True)\n"
                        "s.settimeout(60)\n"
                        "c, _ = s.accept()\n"
                        "c.settimeout(60)\n"
                        "print('received', repr(c.recv(1024)), flush=True)\n"
                        "c.sendall(b'Show window success!')\n"
                        "c.close()\n");
    const std::wstring out = folder.path() + L"\\out.txt";
    ASSERT_TRUE(start_host_script("exec /usr/bin/python3 -", true, out, program));
    std::string said = wait_for_host_output(out, "port ");
    ASSERT_EQ(said.rfind("port ", 0), 0u) << said;
    auto port = static_cast<std::uint16_t>(std::stoi(said.substr(5)));

    EXPECT_EQ(platform::loopback_listener_owner(port), PeerOwner::other);
    CaptureLog log;
    ui::FakeDialogs dialogs;
    shell::hand_off_to_running_copy(dialogs, port);
    ASSERT_EQ(dialogs.calls.size(), 1u);
    EXPECT_EQ(dialogs.calls[0].title, "錯誤");
    EXPECT_EQ(dialogs.calls[0].text, refused_prefix + "127.0.0.1:" + std::to_string(port) + " 屬於另一個使用者的程式");
    EXPECT_EQ(log.out(), "") << "nothing of the listener's is printed";
    // Nothing was sent to it: it received the end of the connection.
    std::string end = wait_for_host_output(out, "done");
    EXPECT_NE(end.find("received b''"), std::string::npos) << end;
}

TEST(WindowsSocketServer, AnotherUsersRequestIsResetUnheardAndOursIsServed) {
    if (auto why = no_host_users()) GTEST_SKIP() << *why;
    Folder folder(L"host-requests");
    socket_server_support::Running server;
    std::uint16_t port = server.port();
    struct Case {
        bool as_nobody;
        std::string reply;
        int shows;
    };
    const Case cases[] = {{true, "", 0}, {false, "Show window success!", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.as_nobody ? "as nobody" : "as root");
        CaptureLog log;
        const std::wstring out = folder.path() + (c.as_nobody ? L"\\nobody.txt" : L"\\root.txt");
        // Sends show_window and says what came back.
        std::string script = "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                             " && printf show_window >&3 && reply=$(cat <&3 2>/dev/null); echo \"reply [$reply]\"";
        ASSERT_TRUE(start_host_script(script, c.as_nobody, out));
        std::string said = wait_for_host_output(out, "done");
        EXPECT_NE(said.find("reply [" + c.reply + "]\n"), std::string::npos) << said;
        EXPECT_EQ(server.shows, c.shows);
        if (c.as_nobody) {
            EXPECT_TRUE(eventually([&] { return !log.err().empty(); }));
            EXPECT_TRUE(log.err().starts_with("[warn][Vellumry網連]已拒絕來自 ('127.0.0.1', ")) << log.err();
            EXPECT_NE(log.err().find(" 的連線: 對方不是本使用者\n"), std::string::npos) << log.err();
            EXPECT_EQ(log.out().find("收到來自"), std::string::npos) << "nothing is read from it";
        } else {
            EXPECT_EQ(log.err(), "");
            EXPECT_NE(log.out().find("的資料 : show_window \n"), std::string::npos) << log.out();
        }
    }
}

} // namespace
