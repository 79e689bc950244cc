// The Windows side of folder walking and copying, as the walkers and the user meet it: trees deeper
// than MAX_PATH, links at the destination and in the source, a copy onto itself by file identity,
// read-only files, a stop or a failure in the middle of a copy, a destination inside the source, and
// the error numbers and texts of the system's failures.
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <stop_token>

#include "platform/file_tree.hpp"
#include "platform/windows/file_tree.hpp"
#include "platform/windows/wide.hpp"
#include "support/capture_log.hpp"
#include "unit/walkers_support.hpp"
#include "walkers/copy.hpp"
#include "walkers/folder_text.hpp"
#include "walkers/pool.hpp"
#include "walkers/search.hpp"
#include "windows/tree_support.hpp"

using namespace windows_testing;
using testing_support::CaptureLog;
using walkers_testing::count_lines;
using walkers_testing::count_prefixed;
using walkers_testing::FaultScope;
using walkers_testing::RecordingSink;
namespace tree = platform::tree;

namespace {

struct CopyRun {
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    std::shared_ptr<walkers::FCopy> job;
};

CopyRun copy_tree(const std::string& src, const std::string& dest, bool print = false) {
    walkers::Pool pool(2);
    CopyRun run;
    run.job = std::make_shared<walkers::FCopy>(run.sink, walkers::CopyArgs{src, dest, print, false});
    run.job->run(pool);
    return run;
}

// Whether a temporary of a copy lies anywhere under `folder`.
bool any_temporary(const std::string& folder) {
    for (const auto& name : names_in(folder)) {
        if (name.rfind(".vellumry-", 0) == 0) return true;
        std::string path = folder + "\\" + name;
        DWORD attributes = attributes_of(path);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT) && any_temporary(path))
            return true;
    }
    return false;
}

tree::Dir open_folder(const std::string& path) {
    tree::Dir dir;
    EXPECT_EQ(tree::open_dir(path, dir), 0) << path;
    return dir;
}

std::string with_slashes(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

bool is_link(const std::string& path) {
    DWORD attributes = attributes_of(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The target a symbolic link names, as its reparse data hold it.
std::wstring link_target(const std::string& path) {
    HANDLE h = ::CreateFileW(platform::windows::long_path(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return L"<missing>";
    std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD size = 0;
    BOOL ok = ::DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()), &size,
                                nullptr);
    ::CloseHandle(h);
    if (!ok || size < 20) return L"<unreadable>";
    auto word = [&](size_t at) { return static_cast<size_t>(data[at] | data[at + 1] << 8); };
    return std::wstring(reinterpret_cast<const wchar_t*>(data.data() + 20 + word(8)), word(10) / sizeof(wchar_t));
}

} // namespace

TEST(WindowsFileTree, WalksAndCopiesTreesDeeperThanMaxPath) {
    TreeFolder t;
    const std::string src = t / "src";
    make_folder(src);
    // 40 folders of 26 characters, Chinese among them: a path of over 1,000 characters.
    const std::string level = "深層資料夾-" + std::string(20, 'd');
    std::string at = src;
    std::multiset<std::string> expected;
    // The chosen folder as the folder chooser hands it over (forward slashes); the walk joins with
    // backslashes and keeps the chosen text unchanged.
    const std::string chosen = with_slashes(src);
    std::string shown = chosen, deepest, deepest_dest = t / "dest";
    for (int i = 0; i < 40; ++i) {
        at += "\\" + level;
        shown += "\\" + level;
        deepest_dest += "\\" + level;
        make_folder(at);
        const std::string file = "\\f" + std::to_string(i) + ".exe";
        write_file(at + file, std::to_string(i));
        expected.insert(shown + file);
        deepest = shown + file;
    }
    deepest_dest += "\\f39.exe";
    ASSERT_GT(at.size(), 4u * MAX_PATH);

    walkers::Pool pool(2);
    auto search_sink = std::make_shared<RecordingSink>();
    walkers::SearchArgs a;
    a.target_search_path = chosen;
    a.filter_list = {"f"};
    a.file_must_be_executable = a.must_be_executable = false;
    a.calculate_number_of_files = true;
    auto search = std::make_shared<walkers::FSearch>(search_sink, a);
    search->run(pool);
    const auto published = search_sink->published();
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(walkers_testing::as_multiset(published[0]), expected);
    EXPECT_EQ(search->number_of_files(), 40);
    for (const auto& row : published[0]) EXPECT_EQ(row.find("\\\\?\\"), std::string::npos) << row;

    const std::string dest = t / "dest";
    CaptureLog log;
    CopyRun copy = copy_tree(chosen, dest, true);
    EXPECT_EQ(copy.job->failures(), 0);
    EXPECT_EQ(copy.job->test_count(), 40);
    std::string copied = dest;
    for (int i = 0; i < 40; ++i) {
        copied += "\\" + level;
        EXPECT_EQ(read_file(copied + "\\f" + std::to_string(i) + ".exe"), std::to_string(i)) << i;
    }
    // The deepest file's line names both places as the user gave them.
    EXPECT_EQ(count_lines(log.lines(), "複製: " + deepest + " >> " + deepest_dest), 1);
    EXPECT_FALSE(any_temporary(dest));
}

TEST(WindowsFileTree, ALinkAtTheDestinationIsReplacedOrRefusedNeverWrittenThrough) {
    // Each row puts a link where the copy writes; what the link leads to must never change. A link in
    // the place of a file is replaced by the copy or the file fails; a link in the place of a folder
    // fails that folder's files.
    struct Row {
        const char* why;
        bool folder_link;        // the link leads to a folder (else to a file)
        const char* at;          // where in the destination
        const char* source_file; // the source's file that goes there or below it
    } rows[] = {
        {"a link to a folder where a folder of the copy goes", true, "S", "S\\a.txt"},
        {"a link to a file where a file of the copy goes", false, "b.txt", "b.txt"},
        {"a link to a folder where a file of the copy goes", true, "c.txt", "c.txt"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        TreeFolder t;
        make_folder(t / "src");
        make_folder(t / "src\\S");
        write_file(t / "src" + "\\" + row.source_file, "new");
        make_folder(t / "elsewhere");
        write_file(t / "victim.txt", "keep");
        make_folder(t / "dest");
        std::string link = t / "dest" + "\\" + row.at;
        LinkKind kind = row.folder_link ? make_folder_link(link, t / "elsewhere") : make_file_link(link, t / "victim.txt");
        ASSERT_NE(kind, LinkKind::none);
        std::cout << row.why << ": " << describe(kind) << "\n";
        CaptureLog log;
        CopyRun copy = copy_tree(t / "src", t / "dest");
        EXPECT_TRUE(names_in(t / "elsewhere").empty());
        EXPECT_EQ(read_file(t / "victim.txt"), "keep");
        EXPECT_EQ(copy.job->test_count(), 1);
        if (std::string(row.at) == "S") {
            EXPECT_EQ(copy.job->failures(), 1);
            EXPECT_NE(log.out().find("複製失敗。 錯誤: [Errno " + std::to_string(ELOOP) + "] Too many levels of symbolic links: '" +
                                     link + "\\.\\a.txt'"),
                      std::string::npos)
                << log.out();
        } else if (copy.job->failures() == 0) {
            EXPECT_FALSE(is_link(link));
            EXPECT_EQ(read_file(link), "new");
        } else {
            EXPECT_TRUE(is_link(link));
        }
        EXPECT_FALSE(any_temporary(t / "dest"));
    }
}

TEST(WindowsFileTree, CopyOntoItselfIsRefusedByIdentity) {
    // Each row copies the file a.txt onto a name that leads to the very same file.
    struct Row {
        const char* why;
        const char* to_folder; // the destination folder's path text, relative to the test's folder
        const char* to_name;
        bool hard_link;        // the destination name is a second name of a.txt
    } rows[] = {
        {"the same name", "F", "a.txt", false},
        {"the same name in another case", "F", "A.TXT", false},
        {"the same folder reached by another text of its path", "f/./", "a.txt", false},
        {"a hard link", "F", "b.txt", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        TreeFolder t;
        make_folder(t / "F");
        write_file(t / "F\\a.txt", "data");
        if (row.hard_link) {
            ASSERT_TRUE(::CreateHardLinkW(platform::windows::long_path(t / "F\\b.txt").c_str(),
                                          platform::windows::long_path(t / "F\\a.txt").c_str(), nullptr));
        }
        const Identity before = identity_of(t / "F\\a.txt");
        const auto names = names_in(t / "F");
        tree::Dir from = open_folder(t / "F");
        tree::Dir to = open_folder(t / row.to_folder);
        const std::string shown_src = t / "F\\a.txt", shown_dst = t / row.to_folder + row.to_name;
        std::stop_source stop;
        tree::CopyResult r = tree::copy_file_at(from, "a.txt", false, to, row.to_name, stop.get_token(), shown_src, shown_dst);
        EXPECT_EQ(r.status, tree::CopyStatus::failed);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.error_text, "'" + shown_src + "' and '" + shown_dst + "' are the same file");
        EXPECT_EQ(read_file(t / "F\\a.txt"), "data");
        EXPECT_EQ(identity_of(t / "F\\a.txt"), before);
        EXPECT_EQ(identity_of(t / "F\\a.txt").links, before.links);
        EXPECT_EQ(names_in(t / "F"), names);
    }
    // The whole folder copied onto itself through another case of its name: every file fails, none changes.
    TreeFolder t;
    make_folder(t / "Books");
    make_folder(t / "Books\\S");
    write_file(t / "Books\\a.txt", "a");
    write_file(t / "Books\\S\\b.txt", "b");
    CopyRun copy = copy_tree(t / "Books", t / "BOOKS");
    EXPECT_EQ(copy.job->test_count(), 2);
    EXPECT_EQ(copy.job->failures(), 2);
    EXPECT_EQ(read_file(t / "Books\\a.txt"), "a");
    EXPECT_EQ(read_file(t / "Books\\S\\b.txt"), "b");
    EXPECT_EQ(names_in(t / "Books"), (std::vector<std::string>{"S", "a.txt"}));
    EXPECT_EQ(names_in(t / "Books\\S"), (std::vector<std::string>{"b.txt"}));
}

TEST(WindowsFileTree, ReadOnlyFilesStayReadOnlyAndAreNeverReplaced) {
    TreeFolder t;
    make_folder(t / "src");
    make_folder(t / "src\\S");
    write_file(t / "src\\S\\ro.txt", "first");
    set_attributes(t / "src\\S\\ro.txt", FILE_ATTRIBUTE_READONLY);
    write_file(t / "src\\S\\hidden.txt", "h");
    set_attributes(t / "src\\S\\hidden.txt", FILE_ATTRIBUTE_HIDDEN);
    write_file(t / "src\\plain.txt", "new");
    make_folder(t / "dest");
    write_file(t / "dest\\plain.txt", "old");
    set_attributes(t / "dest\\plain.txt", FILE_ATTRIBUTE_READONLY);

    CaptureLog first_log;
    CopyRun first = copy_tree(t / "src", t / "dest");
    // The read-only file is copied once and stays read-only; the user's read-only file is not replaced.
    EXPECT_EQ(first.job->test_count(), 3);
    EXPECT_EQ(first.job->failures(), 1);
    EXPECT_EQ(read_file(t / "dest\\S\\ro.txt"), "first");
    EXPECT_TRUE(attributes_of(t / "dest\\S\\ro.txt") & FILE_ATTRIBUTE_READONLY);
    // Read-only is the one mark a copy keeps.
    EXPECT_FALSE(attributes_of(t / "dest\\S\\hidden.txt") & FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(read_file(t / "dest\\S\\hidden.txt"), "h");
    EXPECT_EQ(read_file(t / "dest\\plain.txt"), "old");
    EXPECT_EQ(count_lines(first_log.lines(), "[err]檔案: " + (t / "src\\plain.txt") +
                                                 " 複製失敗。 錯誤: [Errno 13] Permission denied: '" + (t / "dest\\plain.txt") + "'"),
              1);

    set_attributes(t / "src\\S\\ro.txt", FILE_ATTRIBUTE_NORMAL);
    write_file(t / "src\\S\\ro.txt", "second");
    set_attributes(t / "src\\S\\ro.txt", FILE_ATTRIBUTE_READONLY);
    CaptureLog second_log;
    CopyRun second = copy_tree(t / "src", t / "dest");
    EXPECT_EQ(second.job->failures(), 2);
    EXPECT_EQ(read_file(t / "dest\\S\\ro.txt"), "first");
    EXPECT_TRUE(attributes_of(t / "dest\\S\\ro.txt") & FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(count_lines(second_log.lines(), "[err]檔案: " + (t / "src\\S\\ro.txt") +
                                                  " 複製失敗。 錯誤: [Errno 13] Permission denied: '" + (t / "dest\\S\\.\\ro.txt") + "'"),
              1);
    EXPECT_FALSE(any_temporary(t / "dest"));
}

TEST(WindowsFileTree, AStopOrAFailureMidCopyLeavesNoTemporaryAndTheOldFile) {
    // Each row stops or fails one copy of a 3 MiB file over an old file; the hidden temporary the copy
    // writes into is seen in the destination folder when it can be.
    struct Row {
        const char* why;
        tree::Op op;
        int error; // 0: a stop request
        tree::CopyStatus status;
        const char* text;
    } rows[] = {
        {"a stop while the data are written", tree::Op::write_data, 0, tree::CopyStatus::stopped, ""},
        {"a full disk while the data are written", tree::Op::write_data, ENOSPC, tree::CopyStatus::failed,
         "[Errno 28] No space left on device"},
        {"a failure putting the copy in place", tree::Op::place, EIO, tree::CopyStatus::failed, "[Errno 5] Input/output error"},
        {"a folder whose access list refuses a new file", tree::Op::create_temp, EACCES, tree::CopyStatus::failed,
         "[Errno 13] Permission denied"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        TreeFolder t;
        make_folder(t / "src");
        make_folder(t / "dest");
        write_file(t / "src\\big.bin", std::string(3 << 20, 'n'));
        write_file(t / "dest\\big.bin", "old");
        std::stop_source stop;
        std::vector<std::string> seen_temporaries;
        FaultScope faults([&](tree::Op op, std::string_view) {
            if (op == tree::Op::write_data || op == tree::Op::place) {
                for (const auto& name : names_in(t / "dest"))
                    if (name.rfind(".vellumry-", 0) == 0 && (attributes_of(t / "dest\\" + name) & FILE_ATTRIBUTE_HIDDEN))
                        seen_temporaries.push_back(name);
            }
            if (op != row.op) return 0;
            if (row.error == 0) stop.request_stop();
            return row.error;
        });
        tree::Dir from = open_folder(t / "src"), to = open_folder(t / "dest");
        tree::CopyResult r = tree::copy_file_at(from, "big.bin", false, to, "big.bin", stop.get_token(), t / "src\\big.bin",
                                                t / "dest\\big.bin");
        EXPECT_EQ(r.status, row.status);
        if (row.error != 0) {
            EXPECT_EQ(r.error, row.error);
            EXPECT_EQ(r.error_text, std::string(row.text) + ": '" + (t / "dest\\big.bin") + "'");
        }
        if (row.op != tree::Op::create_temp) {
            EXPECT_FALSE(seen_temporaries.empty());
        }
        EXPECT_EQ(names_in(t / "dest"), std::vector<std::string>{"big.bin"});
        EXPECT_EQ(read_file(t / "dest\\big.bin"), "old");
    }
}

TEST(WindowsFileTree, ADestinationInsideTheSourceIsCopiedOnce) {
    // The destination is told apart by identity, whatever text names it.
    struct Row {
        const char* why;
        std::function<std::string(const TreeFolder& t)> destination;
    } rows[] = {
        {"named as it is", [](const TreeFolder& t) { return t / "src\\S\\cache"; }},
        {"named in another case, with forward slashes", [](const TreeFolder& t) { return with_slashes(t / "SRC/s/CACHE"); }},
        {"reached through a link",
         [](const TreeFolder& t) {
             make_folder(t / "src\\S\\cache");
             write_file(t / "src\\S\\cache\\old.txt", "o");
             LinkKind kind = make_folder_link(t / "link", t / "src\\S\\cache");
             std::cout << "the link: " << describe(kind) << "\n";
             return kind == LinkKind::none ? std::string() : t / "link";
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        TreeFolder t;
        make_folder(t / "src");
        make_folder(t / "src\\S");
        write_file(t / "src\\a.txt", "a");
        write_file(t / "src\\S\\b.txt", "b");
        std::string dest = row.destination(t);
        ASSERT_FALSE(dest.empty());
        CopyRun copy = copy_tree(t / "src", dest);
        EXPECT_EQ(read_file(t / "src\\S\\cache\\a.txt"), "a");
        EXPECT_EQ(read_file(t / "src\\S\\cache\\S\\b.txt"), "b");
        EXPECT_EQ(attributes_of(t / "src\\S\\cache\\S\\cache"), INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(copy.job->failures(), 0);
        EXPECT_EQ(copy.job->test_count(), 2);
    }
}

TEST(WindowsFileTree, ALinkIsCopiedAsALinkOrFailsWithoutLeavingAnything) {
    // The links below the chosen folder that this system can make. A symbolic link is copied as a link
    // with the same target, or (where the user may not make links) fails; a junction names an absolute
    // place and is never copied; wine cannot read a host's link. A failure leaves nothing at its place.
    TreeFolder t;
    make_folder(t / "src");
    make_folder(t / "src\\S");
    make_folder(t / "src\\S\\dir");
    write_file(t / "src\\S\\dir\\x.txt", "x");
    write_file(t / "src\\S\\real.txt", "r");
    std::map<std::string, LinkKind> links;
    links["to_dir"] = make_folder_link(t / "src\\S\\to_dir", "dir");
    links["to_dir_absolute"] = make_folder_link(t / "src\\S\\to_dir_absolute", t / "src\\S\\dir");
    LinkKind file_link = make_file_link(t / "src\\S\\to_file", "real.txt");
    // Wine shows a host's link to a file as the file itself: it is no link there.
    if (file_link == LinkKind::symbolic_link) links["to_file"] = file_link;
    int made = 0;
    for (const auto& [name, kind] : links) {
        std::cout << name << ": " << describe(kind) << "\n";
        if (kind != LinkKind::none) ++made;
    }
    ASSERT_GT(made, 0);

    CaptureLog log;
    CopyRun copy = copy_tree(t / "src", t / "dest");
    EXPECT_EQ(read_file(t / "dest\\S\\dir\\x.txt"), "x");
    EXPECT_EQ(read_file(t / "dest\\S\\real.txt"), "r");
    std::int64_t failed = 0;
    for (const auto& [name, kind] : links) {
        if (kind == LinkKind::none) continue;
        SCOPED_TRACE(name);
        const std::string copied = t / "dest\\S\\" + name;
        const std::string failure = "[err]檔案: " + (t / "src\\S\\" + name) + " 複製失敗。 錯誤: ";
        bool refused = count_prefixed(log.lines(), failure) == 1;
        if (kind == LinkKind::junction) {
            EXPECT_TRUE(refused);
        }
        if (refused) {
            ++failed;
            EXPECT_EQ(attributes_of(copied), INVALID_FILE_ATTRIBUTES);
        } else {
            EXPECT_TRUE(is_link(copied));
            EXPECT_EQ(link_target(copied), link_target(t / "src\\S\\" + name));
        }
        // What the link leads to is not copied in its place.
        EXPECT_EQ(attributes_of(copied + "\\x.txt"), INVALID_FILE_ATTRIBUTES);
    }
    EXPECT_EQ(copy.job->failures(), failed);
    EXPECT_FALSE(any_temporary(t / "dest"));
    // The source is as it was.
    EXPECT_EQ(names_in(t / "src\\S\\dir"), std::vector<std::string>{"x.txt"});
}

TEST(WindowsFileTree, FilesOfEveryNameLengthAreCopiedUnderTheirNames) {
    // A name of one letter is shorter than the system's own rename record; one of 255 characters is the
    // longest a folder holds.
    const std::vector<std::string> names = {"f", "a b", "遊戲.txt", ".hidden", "{[x]}", std::string(255, 'n'),
                                            std::string(85, 'n') + "遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲遊戲"};
    TreeFolder t;
    make_folder(t / "src");
    make_folder(t / "src\\S");
    for (const auto& name : names) {
        write_file(t / "src" + "\\" + name, "root " + name);
        write_file(t / "src\\S" + "\\" + name, "sub " + name);
    }
    CopyRun copy = copy_tree(t / "src", t / "dest");
    EXPECT_EQ(copy.job->failures(), 0);
    EXPECT_EQ(copy.job->test_count(), static_cast<std::int64_t>(2 * names.size()));
    for (const auto& name : names) {
        EXPECT_EQ(read_file(t / "dest" + "\\" + name), "root " + name) << name;
        EXPECT_EQ(read_file(t / "dest\\S" + "\\" + name), "sub " + name) << name;
        // The temporary's hidden mark goes with it (wine shows every name that begins with a dot as hidden).
        if (name[0] != '.') {
            EXPECT_FALSE(attributes_of(t / "dest\\S" + "\\" + name) & FILE_ATTRIBUTE_HIDDEN) << name;
        }
    }
    EXPECT_EQ(names_in(t / "dest").size(), names.size() + 1);
}

TEST(WindowsFileTree, ListingsAndLookupsTellFilesFoldersAndLinks) {
    TreeFolder t;
    make_folder(t / "F");
    make_folder(t / "F\\sub");
    write_file(t / "F\\file.txt", "12345");
    write_file(t / "F\\.hidden", "");
    set_attributes(t / "F\\.hidden", FILE_ATTRIBUTE_HIDDEN);
    LinkKind kind = make_folder_link(t / "F\\link", t / "F\\sub");
    ASSERT_NE(kind, LinkKind::none);
    std::cout << "the link: " << describe(kind) << "\n";
    tree::Dir dir = open_folder(t / "F");
    std::vector<tree::Entry> entries;
    ASSERT_EQ(tree::list_dir(dir, entries, t / "F"), 0);
    std::map<std::string, tree::Type> types;
    for (const auto& e : entries) types[e.name] = e.type;
    EXPECT_EQ(types, (std::map<std::string, tree::Type>{
                         {".hidden", tree::Type::file}, {"file.txt", tree::Type::file}, {"link", tree::Type::link}, {"sub", tree::Type::folder}}));

    struct Lookup {
        const char* name;
        bool follow;
        tree::Type type;
        const char* same_as; // the entry whose identity it has
    } lookups[] = {
        {".", false, tree::Type::folder, ""},
        {"file.txt", false, tree::Type::file, "file.txt"},
        {"FILE.TXT", true, tree::Type::file, "file.txt"},
        {"sub", false, tree::Type::folder, "sub"},
        {"link", true, tree::Type::folder, "sub"},
        {"link", false, tree::Type::link, ""},
    };
    for (const Lookup& l : lookups) {
        SCOPED_TRACE(std::string(l.name) + (l.follow ? " followed" : ""));
        tree::Info info;
        ASSERT_EQ(tree::stat_at(dir, l.name, l.follow, info), 0);
        EXPECT_EQ(info.type, l.type);
        Identity expected = identity_of(*l.same_as ? t / "F\\" + l.same_as : t / "F");
        if (std::string(l.name) != "link" || l.follow) {
            EXPECT_EQ(info.device, expected.volume);
            EXPECT_EQ(info.inode, expected.index);
        }
    }
    tree::Info file;
    ASSERT_EQ(tree::stat_at(dir, "file.txt", false, file), 0);
    EXPECT_EQ(file.size, 5);
    EXPECT_EQ(file.mode, 0666u);
    // A link is never entered where links are not followed; the chosen folder itself may be one.
    tree::Dir through;
    EXPECT_EQ(tree::open_dir_at(dir, "link", false, through, t / "F\\link"), ELOOP);
    EXPECT_EQ(tree::open_dir_at(dir, "link", true, through, t / "F\\link"), 0);
    tree::Dir chosen;
    EXPECT_EQ(tree::open_dir(t / "F\\link", chosen), 0);
}

TEST(WindowsFileTree, Win32ErrorsReadAsTheCRuntimesErrorNumbersAndTexts) {
    struct Row {
        DWORD code;
        int error;
        const char* text;
    } rows[] = {
        {ERROR_FILE_NOT_FOUND, ENOENT, "[Errno 2] No such file or directory"},
        {ERROR_PATH_NOT_FOUND, ENOENT, "[Errno 2] No such file or directory"},
        {ERROR_BAD_NETPATH, ENOENT, "[Errno 2] No such file or directory"},
        {ERROR_ACCESS_DENIED, EACCES, "[Errno 13] Permission denied"},
        {ERROR_SHARING_VIOLATION, EACCES, "[Errno 13] Permission denied"},
        {ERROR_LOCK_VIOLATION, EACCES, "[Errno 13] Permission denied"},
        {ERROR_PRIVILEGE_NOT_HELD, EPERM, "[Errno 1] Operation not permitted"},
        {ERROR_WRITE_PROTECT, EROFS, "[Errno 30] Read-only file system"},
        {ERROR_ALREADY_EXISTS, EEXIST, "[Errno 17] File exists"},
        {ERROR_FILE_EXISTS, EEXIST, "[Errno 17] File exists"},
        {ERROR_DIRECTORY, ENOTDIR, "[Errno 20] Not a directory"},
        {ERROR_DIR_NOT_EMPTY, ENOTEMPTY, "[Errno 41] Directory not empty"},
        {ERROR_DISK_FULL, ENOSPC, "[Errno 28] No space left on device"},
        {ERROR_HANDLE_DISK_FULL, ENOSPC, "[Errno 28] No space left on device"},
        {ERROR_NOT_SAME_DEVICE, EXDEV, "[Errno 18] Invalid cross-device link"},
        {ERROR_TOO_MANY_OPEN_FILES, EMFILE, "[Errno 24] Too many open files"},
        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM, "[Errno 12] Cannot allocate memory"},
        {ERROR_INVALID_NAME, EINVAL, "[Errno 22] Invalid argument"},
        {ERROR_NOT_A_REPARSE_POINT, EINVAL, "[Errno 22] Invalid argument"},
        {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG, "[Errno 38] File name too long"},
        {ERROR_CANT_RESOLVE_FILENAME, ELOOP, "[Errno 114] Too many levels of symbolic links"},
        {ERROR_NOT_SUPPORTED, EOPNOTSUPP, "[Errno 130] Operation not supported"},
        {ERROR_OPERATION_ABORTED, ECANCELED, "[Errno 105] Operation canceled"},
        {ERROR_CRC, EIO, "[Errno 5] Input/output error"},
        {ERROR_IO_DEVICE, EIO, "[Errno 5] Input/output error"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.code);
        int error = tree::errno_of_win32(r.code);
        EXPECT_EQ(error, r.error);
        EXPECT_EQ(tree::error_text(error, "C:\\書\\a.txt"), std::string(r.text) + ": 'C:\\書\\a.txt'");
        EXPECT_EQ(tree::error_text(error, ""), r.text);
    }
    // An error the C runtime has no number for keeps the system's own code and text.
    for (DWORD code : {ERROR_NETNAME_DELETED, ERROR_NOT_READY, ERROR_CANT_ACCESS_FILE}) {
        SCOPED_TRACE(code);
        int error = tree::errno_of_win32(code);
        std::string text = tree::error_text(error, "D:\\x");
        EXPECT_EQ(text, platform::windows::error_text(code) + ": 'D:\\x'");
        EXPECT_EQ(text.rfind("[WinError " + std::to_string(code) + "] ", 0), 0u) << text;
    }
}

TEST(WindowsFileTree, FailuresOfTheCallsComeBackAsErrorNumbers) {
    TreeFolder t;
    make_folder(t / "F");
    make_folder(t / "F\\sub");
    write_file(t / "F\\file.txt", "x");
    tree::Dir dir = open_folder(t / "F");
    // A file held open by another, sharing nothing, cannot be read.
    HANDLE held = ::CreateFileW(platform::windows::long_path(t / "F\\held.txt").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::stop_source stop;
    auto copy_error = [&](const std::string& name) {
        tree::CopyResult r = tree::copy_file_at(dir, name, false, dir, "copy.txt", stop.get_token(), name, "copy.txt");
        return r.status == tree::CopyStatus::failed ? r.error : -1;
    };
    struct Row {
        const char* why;
        std::function<int()> call;
        int error;
    } rows[] = {
        {"a missing folder", [&] { tree::Dir d; return tree::open_dir(t / "missing", d); }, ENOENT},
        {"a folder below a missing one", [&] { tree::Dir d; return tree::open_dir(t / "missing\\deeper", d); }, ENOENT},
        {"a file opened as a folder", [&] { tree::Dir d; return tree::open_dir(t / "F\\file.txt", d); }, ENOTDIR},
        {"a missing name in a folder", [&] { tree::Dir d; return tree::open_dir_at(dir, "missing", false, d, ""); }, ENOENT},
        {"a file's name opened as a folder", [&] { tree::Dir d; return tree::open_dir_at(dir, "file.txt", false, d, ""); }, ENOTDIR},
        {"a path where a name goes", [&] { tree::Dir d; return tree::open_dir_at(dir, "sub\\x", false, d, ""); }, EINVAL},
        {"an empty name", [&] { tree::Info i; return tree::stat_at(dir, "", false, i); }, ENOENT},
        {"a folder made where one is", [&] { return tree::make_dir_at(dir, "sub", ""); }, EEXIST},
        {"a folder made where a file is", [&] { return tree::make_dir_at(dir, "file.txt", ""); }, EEXIST},
        {"folders made below a file", [&] { return tree::make_dirs(t / "F\\file.txt\\a\\b"); }, EEXIST},
        {"a missing name looked up", [&] { tree::Info i; return tree::stat_at(dir, "missing", true, i); }, ENOENT},
        {"a folder copied as a file", [&] { return copy_error("sub"); }, EISDIR},
        {"a missing file copied", [&] { return copy_error("missing"); }, ENOENT},
        {"a file another holds without sharing", [&] { return copy_error("held.txt"); }, EACCES},
    };
    for (const Row& r : rows) EXPECT_EQ(r.call(), r.error) << r.why;
    ::CloseHandle(held);
    // Folders made with those above them; a folder already there is fine.
    EXPECT_EQ(tree::make_dirs(with_slashes(t / "new\\a\\b")), 0);
    EXPECT_TRUE(attributes_of(t / "new\\a\\b") & FILE_ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(tree::make_dirs(t / "new\\a\\b\\"), 0);
    EXPECT_EQ(names_in(t / "F"), (std::vector<std::string>{"file.txt", "held.txt", "sub"}));
}

TEST(WindowsFileTree, TheQuickSearchRefusesNetworkFoldersWrittenWithEitherSeparator) {
    struct Row {
        const char* folder;
        bool network;
    } rows[] = {
        {"\\\\nas\\books", true},
        {"\\\\nas\\books\\遊戲", true},
        {"//nas/books", true},
        {"\\\\nas/books/", true},
        {"Z:\\books", false}, // a mapped drive letter is a local folder to the search
        {"C:/Games", false},
        {"C:\\", false},
        {"\\\\nas", false},
    };
    for (const Row& r : rows) EXPECT_EQ(walkers::on_network_share(r.folder), r.network) << r.folder;
}
