/*
 * Checks, against the real file system, how the program finds its folders and makes sure that one
 * copy runs at a time. The private run-time folder and the lock file follow the same rule: what is
 * already at the path is used only if it has the right owner and type, and otherwise an error
 * names the reason and the thing itself is left alone. The tests build each situation in a
 * temporary folder, then look at the error text, the modes and this process's open descriptors.
 * Cases that need a real change of owner run only as root.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "platform/linux/owned_files.hpp"
#include "platform/platform.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

TEST(ProgramFolder, IsTheExecutablesFolderAndTheSystemProvidesTclsScripts) {
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(platform::program_folder(), fs::path(exe).parent_path().string());
    // Tcl and Tk are the system's on Linux: nothing is taken from beside the program, even when a
    // folder of that name is there.
    const fs::path beside = fs::path(exe).parent_path() / ("carried-" + std::to_string(::getpid()));
    // The process id in the name keeps two runs of the same test program from making and removing
    // each other's folder.
    fs::create_directory(beside);
    EXPECT_EQ(platform::carried_folder(beside.filename().string()), "");
    EXPECT_EQ(platform::carried_folder("lib/tcl8.6"), "");
    fs::remove(beside);
}

namespace {
// Whether this process holds `path` open without close-on-exec.
int open_descriptors_of(const std::filesystem::path& path, bool* all_cloexec) {
    // The count is the result. The flag starts true and stays so when nothing matches, so it means
    // something only together with a count above zero.
    int count = 0;
    *all_cloexec = true;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // Each entry is a link, named by the descriptor's number, to the file that is open. The
        // comparison is of path text, so `path` has to be absolute and free of symbolic links to
        // match. An entry that cannot be read is skipped by way of the error code instead of
        // throwing.
        auto target = std::filesystem::read_symlink(entry.path(), ec);
        if (ec || target != path) continue;
        ++count;
        int fd = std::stoi(entry.path().filename().string());
        if (!(::fcntl(fd, F_GETFD) & FD_CLOEXEC)) *all_cloexec = false;
    }
    return count;
}
} // namespace

TEST(LockFile, OneHolderAtATimeAndReleaseDeletesTheFile) {
    testing_support::TempDir dir;
    std::string path = (dir / "x-.lock").string();

    auto first = platform::take_instance_lock(path);
    ASSERT_EQ(first.outcome, platform::LockOutcome::taken);
    ASSERT_TRUE(std::filesystem::exists(path));
    bool cloexec = false;
    EXPECT_EQ(open_descriptors_of(path, &cloexec), 1);
    EXPECT_TRUE(cloexec) << "a started program must never inherit the lock";

    // Both attempts come from this one process, so the lock has to conflict between two opens of
    // the same file. A lock kept per process, as fcntl record locks are, would let the second one
    // through.
    auto second = platform::take_instance_lock(path);
    EXPECT_EQ(second.outcome, platform::LockOutcome::held_elsewhere);
    EXPECT_TRUE(std::filesystem::exists(path)) << "a failed attempt must not delete the holder's file";

    // Giving up the lock object is the whole release: it also removes the file, so the leftover
    // below has to be written anew.
    first.lock.reset();
    EXPECT_FALSE(std::filesystem::exists(path));

    // A file left behind (a killed copy) does not block the next start.
    testing_support::write_bytes(path, "");
    auto third = platform::take_instance_lock(path);
    EXPECT_EQ(third.outcome, platform::LockOutcome::taken);
}

TEST(LockFile, OtherFailuresAreErrors) {
    // The missing folder makes it impossible to create the file. Reporting that as held_elsewhere
    // would look like another running copy, so it has to throw.
    EXPECT_THROW(platform::take_instance_lock("/nonexistent-folder-for-vellumry/x-.lock"), core::Error);
}

namespace {

// The text of the core::Error that `fn` raises ("" when it raises none).
std::string error_of(const std::function<void()>& fn) {
    // Other exception types pass through and fail the calling test. A call that raises nothing
    // gives an empty text, which cannot match the messages expected below.
    try {
        fn();
    } catch (const core::Error& e) {
        return e.what();
    }
    return "";
}

unsigned mode_of(const fs::path& path) {
    // lstat reports on a link itself, not on its target. The mask keeps the permission bits with
    // setuid, setgid and sticky; a failed call gives ~0u, which no masked mode can equal.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : ~0u;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Tests run as root, who could chown to a real other user; the others play one through the seam.
constexpr uid_t someone_else = 54321;

} // namespace

TEST(RunTimeFolder, XdgRuntimeDirIsUsedAsItIs) {
    TempDir runtime;
    ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.str());
    EXPECT_EQ(platform::temp_dir(), runtime.str());
    // No folder of the program's own is added inside, unlike under TMPDIR or /tmp.
    EXPECT_TRUE(fs::is_empty(runtime.path()));
}

TEST(RunTimeFolder, WithoutXdgRuntimeDirAPrivateFolderOfTheUsersOwnIsMade) {
    TempDir tmp;
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    const std::string own = "vellumry-" + std::to_string(::geteuid());
    {
        ScopedEnv tmpdir("TMPDIR", tmp.str());
        EXPECT_EQ(platform::temp_dir(), (tmp / own).string());
        struct stat st {};
        // lstat does not follow links, so the folder check below holds only for a real folder.
        ASSERT_EQ(::lstat((tmp / own).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        EXPECT_EQ(st.st_uid, ::geteuid());
        // The next start finds it and takes it as it is.
        EXPECT_EQ(platform::temp_dir(), (tmp / own).string());
        EXPECT_EQ(mode_of(tmp / own), 0700u);
    }
    {
        ScopedEnv empty_xdg("XDG_RUNTIME_DIR", "");
        // With no TMPDIR the parent is /tmp itself, not a folder made for this test, so the
        // program's folder may be there from an earlier run.
        ScopedEnv tmpdir("TMPDIR", std::nullopt);
        EXPECT_EQ(platform::temp_dir(), "/tmp/" + own);
        EXPECT_EQ(mode_of("/tmp/" + own), 0700u);
    }
}

TEST(RunTimeFolder, AFolderThatIsNotSafelyTheUsersIsRefused) {
    const uid_t me = ::geteuid();
    const std::string own = "vellumry-" + std::to_string(me);
    // The owner is used twice, in the folder's name and as the user own_folder checks for. That
    // lets a case play another user without root.
    struct Case {
        std::string name;
        std::function<void(const TempDir&)> make; // lays out the folder's place in the parent
        uid_t owner;                               // the user the folder is checked for
        std::string why;
    };
    // Each mode is set by chmod after creation, because create_directory is subject to the umask
    // and would leave the result to the environment.
    const Case cases[] = {
        {"open to others", [&](const TempDir& t) { fs::create_directory(t / own); ::chmod((t / own).c_str(), 0755); },
         me, "other users have access to it (mode 0755)"},
        {"open to the group", [&](const TempDir& t) { fs::create_directory(t / own); ::chmod((t / own).c_str(), 0770); },
         me, "other users have access to it (mode 0770)"},
        {"writable by all, sticky", [&](const TempDir& t) { fs::create_directory(t / own); ::chmod((t / own).c_str(), 01777); },
         me, "other users have access to it (mode 1777)"},
        {"a link to a private folder",
         [&](const TempDir& t) {
             // The target is private and this user's own, so a check that followed the link would
             // accept it. The link itself is the one thing to refuse.
             fs::create_directory(t / "elsewhere");
             ::chmod((t / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(t / "elsewhere", t / own);
         },
         me, "it is a symbolic link"},
        {"a file", [&](const TempDir& t) { testing_support::write_bytes(t / own, ""); }, me, "it is not a folder"},
        // Another user's folder: ours here, checked for someone else.
        {"another owner",
         [&](const TempDir& t) {
             // The name and the mode 0700 are right for someone_else, which leaves the owner as
             // the only reason to refuse.
             fs::create_directory(t / ("vellumry-" + std::to_string(someone_else)));
             ::chmod((t / ("vellumry-" + std::to_string(someone_else))).c_str(), 0700);
         },
         someone_else, "it belongs to user " + std::to_string(me) + ", not " + std::to_string(someone_else)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir parent;
        c.make(parent);
        const std::string folder = (parent / ("vellumry-" + std::to_string(c.owner))).string();
        // Taken before the call, to show that own_folder does not tighten the mode of a folder it
        // refuses.
        const unsigned mode_before = mode_of(folder);
        std::string error = error_of([&] { platform::posix::own_folder(parent.str(), c.owner); });
        EXPECT_TRUE(contains(error, "'" + folder + "'")) << error;
        EXPECT_TRUE(contains(error, c.why)) << error;
        EXPECT_EQ(mode_of(folder), mode_before) << "the refused folder is left as it was";
    }

    // A real other owner, where this run may give one away (as root).
    if (me == 0) {
        // This goes through temp_dir, so the user and the parent come from the process and its
        // environment instead of being passed in.
        TempDir parent;
        fs::create_directory(parent / own);
        ::chmod((parent / own).c_str(), 0700);
        ASSERT_EQ(::chown((parent / own).c_str(), someone_else, someone_else), 0);
        ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
        ScopedEnv tmpdir("TMPDIR", parent.str());
        EXPECT_TRUE(contains(error_of([] { platform::temp_dir(); }), "it belongs to user " + std::to_string(someone_else)));
    }
}

TEST(LockFile, ALockFileThatIsNotOursIsNeverUsed) {
    const uid_t me = ::geteuid();
    {
        // Another user's file, held by that user: taking it for held would hand our start to them.
        TempDir dir;
        const std::string path = (dir / "x-.lock").string();
        testing_support::write_bytes(path, "");
        int theirs = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(theirs, 0);
        // The conflict is real, so the owner check has to win over it: a plain held_elsewhere
        // result would throw nothing and leave the error text empty.
        ASSERT_EQ(::flock(theirs, LOCK_EX | LOCK_NB), 0);
        std::string error = error_of([&] { platform::posix::take_instance_lock(path, someone_else); });
        EXPECT_EQ(error, "the lock file '" + path + "' is not ours: it belongs to user " + std::to_string(me));
        bool cloexec = false;
        EXPECT_EQ(open_descriptors_of(path, &cloexec), 1) << "only the other holder's descriptor stays open";
        ::close(theirs);
        EXPECT_TRUE(fs::exists(path)) << "a refused file is not ours to delete";
    }
    {
        TempDir dir;
        const std::string path = (dir / "x-.lock").string();
        // The owner is right here, so only the file type can be refused. Opening a FIFO for
        // reading or writing alone can wait for the other end, in which case this test would hang
        // instead of failing.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        std::string error = error_of([&] { platform::take_instance_lock(path); });
        EXPECT_EQ(error, "the lock file '" + path + "' is not ours: it is not a regular file");
    }
    // Root can open a file whoever owns it, so permissions do not stop the attempt and the refusal
    // has to come from comparing owners.
    if (me == 0) {
        TempDir dir;
        const std::string path = (dir / "x-.lock").string();
        testing_support::write_bytes(path, "");
        ASSERT_EQ(::chown(path.c_str(), someone_else, someone_else), 0);
        std::string error = error_of([&] { platform::take_instance_lock(path); });
        EXPECT_EQ(error, "the lock file '" + path + "' is not ours: it belongs to user " + std::to_string(someone_else));
        EXPECT_TRUE(fs::exists(path));
    }
}
