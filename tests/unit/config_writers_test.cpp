/*
 * Runs the operations that change the configuration file against real files in a fixture's folder,
 * then compares the bytes, return values, log lines and message boxes. The tests arrange the file,
 * call operations through f.config, f.catalogue, f.reader or config::file, and look at what is
 * left on disk. Injected failures hit the read, write or rename step, after which the old bytes
 * must still be there. Later tests put links, folders, pipes and write-protected files at the
 * path. The table-driven tests build a new ConfigFixture for each run, so no file or dialog record
 * carries over from one case to the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "config/header.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "support/capture_log.hpp"
#include "support/config_fixture.hpp"
#include "support/system_errors.hpp"
#include "support/this_system.hpp"

namespace fs = std::filesystem;
using testing_support::ConfigFixture;
using testing_support::on_windows;
using testing_support::SystemError;

namespace {

// Files in the folder other than config.ini (a failed write must not leave its temporary file).
std::vector<std::string> strays(const ConfigFixture& f) {
    std::vector<std::string> out;
    // Only the folder's own entries are listed, not what lies in subfolders, so a test that makes
    // the folder "real" finds that one name here. The iteration order is unspecified, which does
    // not matter while the expected lists hold one name at most.
    for (const auto& entry : fs::directory_iterator(f.dir.path()))
        if (entry.path().filename() != "config.ini") out.push_back(testing_support::utf8(entry.path().filename()));
    return out;
}

} // namespace

TEST(ConfigWriters, RewriteTheFileAsTheLineRulesSay) {
    using Act = std::function<bool(ConfigFixture&)>;
    // start and end are exact bytes, line ends included, and log is the complete list of lines the
    // act writes. Where result is false, end equals start: a refused or fruitless change does not
    // even convert the line ends.
    struct Case {
        std::string name;
        std::string start;
        Act act;
        std::string end;
        bool result;
        std::vector<std::string> log;
    };
    // The line is captured by copy because the returned lambda outlives the parameter. The lambda
    // supplies true itself, since a failed append is reported by an exception.
    auto append = [](std::string line) {
        return [line](ConfigFixture& f) {
            f.config.write_new_line_to_config(line);
            return true;
        };
    };
    // The text is compared in exact case with the trimmed line, at its front or, with from_end, at
    // its end: "png}" selects "  c.png}  ", but "AutoOpen>" does not select "autoopen>". With once
    // set, only the first match goes. Without a match the file is still rewritten and the call
    // returns true.
    auto del = [](std::string match, bool once = false, bool from_end = false) {
        return [=](ConfigFixture& f) { return f.config.delete_match_line_in_config(match, once, from_end); };
    };
    auto del_line = [](std::string line) {
        return [=](ConfigFixture& f) { return f.config.delete_line_in_config(line); };
    };
    const std::string header = config::data_on_disk();
    // A rewrite trims the kept lines and ends them with CR LF, the last one too, while an append
    // puts CR LF before its line and none after. Appending to "a\nb\rc\r\n" therefore leaves an
    // empty line before X. Book operations choose lines as the parser reads them: "add>{X}~{2}" is
    // book X, "Add >{X}~{4}" is not. Replacing writes the line anew, so the old tail, quotation
    // marks and odd case disappear. config_updater drops the lines that begin with "#" once
    // trimmed, "# mine" included, and keeps empty ones.
    const Case cases[] = {
        {"append to an empty file", "", append("AutoOpen>x"), "\r\nAutoOpen>x", true, {}},
        {"append twice", "", [](ConfigFixture& f) {
             // The first append leaves the file without a closing line end; the CR LF that the
             // second one writes first keeps the two lines apart.
             f.config.write_new_line_to_config("A>1");
             f.config.write_new_line_to_config("B>2");
             return true;
         }, "\r\nA>1\r\nB>2", true, {}},
        {"append turns every old line end into CR LF", "a\nb\rc\r\n", append("X"), "a\r\nb\r\nc\r\n\r\nX", true, {}},
        {"delete by prefix, trimming every kept line",
         " # c \n\tAutoOpen>[A]~[x]\nautoopen>[B]~[y]\n\nSetBackgroundColor>{\"#fff\"}\nSetBackground>{\"p\"}\u3000",
         del("AutoOpen>"),
         "# c\r\nautoopen>[B]~[y]\r\n\r\nSetBackgroundColor>{\"#fff\"}\r\nSetBackground>{\"p\"}\r\n", true,
         {"[info]已從設定檔案刪除: AutoOpen>[A]~[x]"}},
        {"SetBackground> does not select SetBackgroundColor>",
         "SetBackgroundColor>{\"#fff\"}\nSetBackground>{\"p\"}", del("SetBackground>"),
         "SetBackgroundColor>{\"#fff\"}\r\n", true, {"[info]已從設定檔案刪除: SetBackground>{\"p\"}"}},
        {"delete only once takes the first match only", "AutoOpen>x\nAutoOpen>x\nAutoOpen>y",
         del("AutoOpen>x", true), "AutoOpen>x\r\nAutoOpen>y\r\n", true, {"[info]已從設定檔案刪除: AutoOpen>x"}},
        {"compare from the end", "a.png}\nb.png}x\n  c.png}  ", del("png}", false, true), "b.png}x\r\n", true,
         {"[info]已從設定檔案刪除: a.png}", "[info]已從設定檔案刪除: c.png}"}},
        {"an empty text selects every line", "a\nb", del(""), "", true,
         {"[info]已從設定檔案刪除: a", "[info]已從設定檔案刪除: b"}},
        {"an empty text once deletes the first line", "a\nb", del("", true), "b\r\n", true,
         {"[info]已從設定檔案刪除: a"}},
        {"no match still rewrites the file trimmed", "  a  \rb", del("zzz"), "a\r\nb\r\n", true, {}},
        {"delete a line whole: never the line it only begins",
         "AutoOpen>[alpha]~[FORMAT-A=Week:1Hour:2Min:3]\n AutoOpen>[alpha] \nAdd>{a}~{b}", del_line("AutoOpen>[alpha]"),
         "AutoOpen>[alpha]~[FORMAT-A=Week:1Hour:2Min:3]\r\nAdd>{a}~{b}\r\n", true,
         {"[info]已從設定檔案刪除: AutoOpen>[alpha]"}},
        {"delete a line whole: of equal lines the first", "X>1y\n\tX>1\nX>1\n", del_line(" X>1\u3000"),
         "X>1y\r\nX>1\r\n", true, {"[info]已從設定檔案刪除: X>1"}},
        {"delete a line whole: no line is it, nothing is written",
         "AutoOpen>[a]~[x]\n#AutoOpen>[a]\nautoopen>[a]\n", del_line("AutoOpen>[a]"),
         "AutoOpen>[a]~[x]\n#AutoOpen>[a]\nautoopen>[a]\n", false,
         {"[info]修改設定檔失敗。 設定檔中沒有這一行: AutoOpen>[a]"}},
        {"config_updater puts the current header in front",
         "###old header\n# old\n\nAdd>{A}~{B}\n  # mine\n\n SetToolBarColor>{#fff} ",
         [](ConfigFixture& f) { return f.config.config_updater(); },
         header + "\r\nAdd>{A}~{B}\r\n\r\nSetToolBarColor>{#fff}\r\n", true, {}},
        {"config_updater keeps a header line that a byte-order mark hides", "\uFEFF###old\n#x",
         [](ConfigFixture& f) { return f.config.config_updater(); }, header + "\uFEFF###old\r\n", true, {}},
        {"add_book_to_config appends the book line", "Add>{A}~{a}\r\n",
         [](ConfigFixture& f) { return f.catalogue.add_book_to_config("B", "url=b"); },
         "Add>{A}~{a}\r\n\r\nAdd>{B}~{url=b}", true, {"[info]新增 B 到配置檔案"}},
        {"del_book_from_config drops every line the parser reads as the book",
         "Add>{X}~{1}\nadd>{X}~{2}\n ADD>{\"X\"}~{'3'} \nAdd >{X}~{4}\nAdd> {X}~{5}\nAdd>{X}\n#Add>{X}~{6}\n"
         "Add>{Y}~{7}\nAdd>{X }~{8}\n\nAutoOpen>[X]~[t]",
         [](ConfigFixture& f) { return f.catalogue.del_book_from_config("X"); },
         "Add >{X}~{4}\r\nAdd> {X}~{5}\r\nAdd>{X}\r\n#Add>{X}~{6}\r\nAdd>{Y}~{7}\r\nAdd>{X }~{8}\r\n\r\n"
         "AutoOpen>[X]~[t]\r\n",
         true, {}},
        {"del_book_from_config without a line of the book", "Add>{Y}~{1}",
         [](ConfigFixture& f) { return f.catalogue.del_book_from_config("X"); }, "Add>{Y}~{1}\r\n", true, {}},
        {"delete_all_book keeps everything but book lines",
         "# c\nSetToolBarColor>{#fff}\nAdd>{A}~{1}\nAutoOpen>[A]~[t]\nadd>{B}~{2}\n\nAdd>{C}",
         [](ConfigFixture& f) { return f.catalogue.delete_all_book(); },
         "# c\r\nSetToolBarColor>{#fff}\r\nAutoOpen>[A]~[t]\r\n\r\nAdd>{C}\r\n", true, {}},
        {"replace changes the first line the parser reads as the book",
         "Add>{A}~{}\n aDD>{'A'}~{old} tail\nAdd>{A}~{second}\nAdd>{B}~{b}",
         [](ConfigFixture& f) { return f.catalogue.replace_book_value_in_config("A", "url=new"); },
         "Add>{A}~{}\r\nAdd>{A}~{url=new}\r\nAdd>{A}~{second}\r\nAdd>{B}~{b}\r\n", true,
         {"[info]已覆寫設定檔中書籍 A 的資料"}},
        {"replace without a line of the book leaves the file alone", "Add>{B}~{b}\nAdd>{A}~{}",
         [](ConfigFixture& f) { return f.catalogue.replace_book_value_in_config("A", "new"); },
         "Add>{B}~{b}\nAdd>{A}~{}", false, {"[err]設定檔中找不到書籍 A，已取消覆寫設定檔工作"}},
        {"replace refuses a value that cannot be stored", "Add>{A}~{a}",
         [](ConfigFixture& f) { return f.catalogue.replace_book_value_in_config("A", "x}~{y"); }, "Add>{A}~{a}",
         false,
         {"[err]書籍名稱或路徑含有無法存入設定檔的字元(換行、>、引號，或路徑中的}~{)，已取消覆寫設定檔工作"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFixture f;
        f.write(c.start);
        // Capturing starts after the file is set up, so the list holds the lines of the act alone.
        testing_support::CaptureLog log;
        EXPECT_EQ(c.act(f), c.result);
        EXPECT_EQ(f.read(), c.end);
        EXPECT_EQ(log.lines(), c.log);
        EXPECT_TRUE(strays(f).empty());
    }
}

TEST(ConfigWriters, FailuresLeaveTheFileIntact) {
    const std::string start = "# c\nAdd>{A}~{a}\nAutoOpen>[A]~[t]\n";
    struct Case {
        std::string name;
        std::function<bool(ConfigFixture&)> act;
        std::string log; // the last log line, with "{}" for the error text
    };
    // The wording and the log level differ between the writers, so each entry carries its own
    // pattern, and core::fill later puts the injected error text in place of "{}".
    const Case cases[] = {
        {"delete_match_line_in_config", [](ConfigFixture& f) { return f.config.delete_match_line_in_config("A"); },
         "[info]修改設定檔失敗。 {}"},
        {"delete_line_in_config", [](ConfigFixture& f) { return f.config.delete_line_in_config("AutoOpen>[A]~[t]"); },
         "[info]修改設定檔失敗。 {}"},
        {"config_updater", [](ConfigFixture& f) { return f.config.config_updater(); }, "[info]更新設定檔失敗。 {}"},
        {"add_book_to_config", [](ConfigFixture& f) { return f.catalogue.add_book_to_config("B", "b"); },
         "[err]更新設定檔時發生錯誤。 {}"},
        {"del_book_from_config", [](ConfigFixture& f) { return f.catalogue.del_book_from_config("A"); },
         "[err]從設定檔刪除書籍失敗。 {}"},
        {"delete_all_book", [](ConfigFixture& f) { return f.catalogue.delete_all_book(); },
         "[err]從設定檔刪除所有書籍失敗。 {}"},
        {"replace_book_value_in_config",
         [](ConfigFixture& f) { return f.catalogue.replace_book_value_in_config("A", "z"); },
         "[err]更新設定檔時發生錯誤。 {}"},
        {"write_new_line_to_config", [](ConfigFixture& f) {
             // This writer throws where the others log and return false. Turning the exception
             // into those same two signals lets the common checks below serve here too.
             try {
                 f.config.write_new_line_to_config("X>1");
             } catch (const core::Error& e) {
                 core::log::out(e.what());
                 return false;
             }
             return true;
         }, "{}"},
    };
    // New contents go to a temporary file that is then renamed over the old one. A failure in
    // either step has to leave the old bytes in place and the temporary file removed.
    for (auto op : {config::file::Op::write, config::file::Op::rename}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name + (op == config::file::Op::write ? " (write)" : " (rename)"));
            ConfigFixture f;
            f.write(start);
            // Armed after the start text is in place and just before the act, so that the failure
            // meets a step of the act.
            config::file::fail_next(op, "[Errno 28] No space left on device");
            testing_support::CaptureLog log;
            EXPECT_FALSE(c.act(f));
            EXPECT_EQ(f.read(), start);
            // Only the last line is compared, because deletes also log the lines they selected
            // before the write was tried.
            EXPECT_EQ(log.lines().back(), core::fill(c.log, {"[Errno 28] No space left on device"}));
            EXPECT_TRUE(strays(f).empty());
        }
    }
    // A read that fails changes nothing either.
    ConfigFixture f;
    f.write(start);
    // The book is loaded in memory as well, so the check of f.books() below can tell whether a
    // failed delete also leaves the loaded books alone.
    f.catalogue.add_book_to_book_dict("A", "a");
    config::file::fail_next(config::file::Op::read, "[Errno 5] Input/output error");
    testing_support::CaptureLog log;
    EXPECT_FALSE(f.catalogue.delete_all_book());
    EXPECT_EQ(log.lines().back(), "[err]從設定檔刪除所有書籍失敗。 [Errno 5] Input/output error");
    EXPECT_EQ(f.books(), std::vector<std::string>{"A=a"});
    fs::remove(f.path);
    // An append does not create a missing file: it throws, and nothing may appear at the path.
    EXPECT_THROW(f.config.write_new_line_to_config("x"), core::Error);
    EXPECT_FALSE(fs::exists(f.path));
}

// Several deletes by leading text in one rewrite: the file and the log lines are those of the deletes
// made one after the other; a failure leaves the file whole and is reported once for each text.
TEST(ConfigWriters, DeletesInTurnAreOneRewrite) {
    const std::string start = " # c \nAB>1\r\nX>1\nA>2\rB>3\r\n\tAB>4 \nb>5\n";
    // The texts overlap, which makes their order count: "AB>" would take two lines if it came
    // before "A", but finds none after it.
    const std::initializer_list<std::string_view> texts = {"A", "B>", "AB>"};
    // One after the other: "A" takes both AB lines (they begin with it) and A>2; "B>" takes B>3; "AB>"
    // finds nothing left.
    ConfigFixture serial;
    serial.write(start);
    std::vector<std::string> serial_log;
    {
        // The block ends this capture before the next one begins, so the lines are copied out to
        // serial_log first.
        testing_support::CaptureLog log;
        for (std::string_view text : texts) EXPECT_TRUE(serial.config.delete_match_line_in_config(text));
        serial_log = log.lines();
    }
    // "b>5" stays because "B>" is compared in exact case.
    EXPECT_EQ(serial.read(), "# c\r\nX>1\r\nb>5\r\n");

    ConfigFixture f;
    f.write(start);
    {
        testing_support::CaptureLog log;
        EXPECT_TRUE(f.config.delete_match_lines_in_config(texts));
        EXPECT_EQ(log.lines(), serial_log);
        // The lines are logged by text first and by place in the file second. B>3 stands before
        // AB>4 in the file but is logged last, because "B>" is the second text.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"[info]已從設定檔案刪除: AB>1", "[info]已從設定檔案刪除: A>2",
                                                         "[info]已從設定檔案刪除: AB>4", "[info]已從設定檔案刪除: B>3"}));
    }
    EXPECT_EQ(f.read(), serial.read());
    EXPECT_TRUE(strays(f).empty());

    for (auto op : {config::file::Op::read, config::file::Op::write, config::file::Op::rename}) {
        SCOPED_TRACE(static_cast<int>(op));
        ConfigFixture g;
        g.write(start);
        config::file::fail_next(op, "[Errno 28] No space left on device");
        testing_support::CaptureLog log;
        EXPECT_FALSE(g.config.delete_match_lines_in_config(texts));
        EXPECT_EQ(g.read(), start);
        std::vector<std::string> lines = log.lines();
        // Stops on a shorter list, for which end() - 3 below would be undefined.
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(std::vector<std::string>(lines.end() - 3, lines.end()),
                  std::vector<std::string>(3, "[info]修改設定檔失敗。 [Errno 28] No space left on device"));
        // A failed read selects no lines, so only the three failure lines appear. A failed write
        // or rename comes after the four selected lines were logged, which makes 4 + 3 = 7.
        EXPECT_EQ(lines.size(), op == config::file::Op::read ? 3u : 7u);
        EXPECT_TRUE(strays(g).empty());
    }
}

TEST(ConfigWriters, WritesKeepTheModeAndFollowASymbolicLink) {
    ConfigFixture f;
    fs::create_directory(f.dir / "real");
    std::string target = (f.dir / "real" / "settings.ini").string();
    testing_support::write_bytes(target, "Add>{A}~{a}");
    // With the common umask of 022 a new file gets 0644, so a replacement that did not carry the
    // mode over would show up in the check below.
    fs::permissions(target, fs::perms(0640));
    // The link text is relative and is resolved from the folder that holds the link, not from the
    // working directory.
    fs::create_symlink("real/settings.ini", f.path);

    EXPECT_TRUE(f.config.delete_match_line_in_config("Add>"));
    // The new contents have to replace the target; a rename onto f.path itself would turn the link
    // into a regular file.
    EXPECT_TRUE(fs::is_symlink(f.path));
    // The only line was selected, so the file ends up empty, without a lone line end.
    EXPECT_EQ(testing_support::read_bytes(target), "");
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::mask, fs::perms(0640));

    // clean_config deletes and recreates the file the link points at.
    f.reader.clean_config(nullptr);
    EXPECT_TRUE(fs::is_symlink(f.path));
    EXPECT_EQ(testing_support::read_bytes(target), config::data_on_disk());
}

TEST(ConfigWriters, NeverReplaceOrDeleteWhatIsNotARegularFile) {
    // Never /dev/zero here: should the refusal fail, the test would put a file in its place.
    struct Case {
        std::string name;
        std::function<std::string(ConfigFixture&)> arrange; // returns what the path leads to
        // Empty for a folder, which is refused with the error text for a directory and not as a
        // named kind.
        std::string kind;
    };
    // The link is made before its target exists, so the caller can then create a pipe, socket or
    // folder under the returned name.
    auto in_real = [](ConfigFixture& f, const std::string& name) {
        fs::create_directory(f.dir / "real");
        fs::create_symlink("real/" + name, f.path);
        return (f.dir / "real" / name).string();
    };
    std::vector<Case> cases = {
        {"config.ini is a folder",
         [](ConfigFixture& f) {
             fs::create_directory(f.path);
             return f.path;
         },
         ""},
    };
    // Windows has no named pipe or socket in a folder, and follows no link (a link there is refused as
    // what is not a regular file, which wine cannot make).
    if (!on_windows) {
        cases.push_back({"config.ini is a named pipe",
                         [](ConfigFixture& f) {
                             EXPECT_TRUE(testing_support::make_named_pipe(f.path));
                             return f.path;
                         },
                         "a named pipe"});
        cases.push_back({"linked to a named pipe",
                         [&](ConfigFixture& f) {
                             std::string target = in_real(f, "pipe");
                             EXPECT_TRUE(testing_support::make_named_pipe(target));
                             return target;
                         },
                         "a named pipe"});
        cases.push_back({"linked to a socket",
                         [&](ConfigFixture& f) {
                             std::string target = in_real(f, "socket");
                             EXPECT_TRUE(testing_support::make_socket_file(target));
                             return target;
                         },
                         "a socket"});
        cases.push_back({"linked to a folder",
                         [&](ConfigFixture& f) {
                             std::string target = in_real(f, "folder");
                             fs::create_directory(target);
                             return target;
                         },
                         ""});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFixture f;
        const std::string target = c.arrange(f);
        // Recorded before the operations so that a replacement of another type is noticed
        // afterwards. symlink_status describes the entry itself and follows no link at the end of
        // the path.
        const auto type = fs::symlink_status(target).type();
        // The message shows both ends when the path is a link and the path alone otherwise, so
        // comparing target with f.path tells the two forms apart here and below.
        const std::string shown = target == f.path ? "'" + f.path + "'" : "'" + f.path + "' -> '" + target + "'";
        const std::string refusal = c.kind.empty() ? "[Errno 21] Is a directory: " + shown
                                                   : "not a regular file (" + c.kind + "): " + shown;
        // Writing and removing must refuse with the same text. Both run against one arrangement,
        // which works because neither may change it.
        for (auto act : {std::function<void()>([&] { config::file::write(f.path, "Add>{A}~{a}"); }),
                         std::function<void()>([&] { config::file::remove(f.path); })}) {
            // The exact text matters, so the exception is caught by hand; ADD_FAILURE reports the
            // case in which none is thrown.
            try {
                act();
                ADD_FAILURE() << "no refusal";
            } catch (const core::Error& e) {
                EXPECT_EQ(std::string(e.what()), refusal);
            }
        }
        // clean_config turns the same refusal into a single error box and lets no exception out.
        f.reader.clean_config(nullptr);
        EXPECT_EQ(f.boxes(), std::vector<std::string>{"error|錯誤|清理設定檔失敗! " + refusal});
        EXPECT_EQ(fs::symlink_status(target).type(), type) << "left as it was";
        EXPECT_EQ(fs::is_symlink(f.path), target != f.path);
        EXPECT_EQ(strays(f), target == f.path ? std::vector<std::string>{} : std::vector<std::string>{"real"});
        if (target != f.path) {
            // strays does not look inside "real", so the folder that holds the target is listed
            // separately.
            std::vector<std::string> beside;
            for (const auto& entry : fs::directory_iterator(f.dir / "real")) beside.push_back(entry.path().string());
            EXPECT_EQ(beside, std::vector<std::string>{target}) << "no temporary file left beside it";
        }
    }
    if (on_windows) return;
    // A link that leads nowhere yet: the write creates the file it names.
    ConfigFixture f;
    fs::create_symlink("settings.ini", f.path);
    config::file::write(f.path, "Add>{A}~{a}");
    EXPECT_TRUE(fs::is_symlink(f.path));
    // The link text is a bare name, so the new file appears beside the link, in f.dir.
    EXPECT_EQ(testing_support::read_bytes(f.dir / "settings.ini"), "Add>{A}~{a}");
}

// A config.ini link that another user made (in a folder others can write to) is never followed: every
// operation fails as a read or write that cannot be done, and the file it leads to is left as it was.
// Root runs the tests, so the link can be given to another user for real.
TEST(ConfigWriters, ALinkOfAnotherUserIsNeverFollowed) {
    const std::string secret = "root:x:0:0:root:/root:/bin/bash\n";
    struct Case {
        std::string name;
        std::function<bool(ConfigFixture&)> act; // false when the operation reported a failure
        std::vector<std::string> boxes;          // "kind|title" of the boxes shown
    };
    // The operations report failure in different ways: the start's read and the reset show boxes,
    // while the others return false and show none. An empty list therefore means that no box may
    // appear.
    const Case cases[] = {
        {"the start's read", [](ConfigFixture& f) { return f.reader.config_parser(false) == shell::ParseEnd::completed; },
         {"error|錯誤", "warning|警告"}},
        {"add a book", [](ConfigFixture& f) { return f.catalogue.add_book_to_config("B", "b"); }, {}},
        {"delete every book", [](ConfigFixture& f) { return f.catalogue.delete_all_book(); }, {}},
        {"update the header", [](ConfigFixture& f) { return f.config.config_updater(); }, {}},
        {"reset the file",
         [](ConfigFixture& f) {
             // Success of clean_config is read from its boxes: there must be exactly one, and of
             // kind info. An error box makes the act return false like the other operations.
             f.reader.clean_config(nullptr);
             return f.boxes().size() == 1 && core::starts_with(f.boxes()[0], "info|");
         },
         {"error|錯誤"}},
    };
    // Two states of the target, two chains of links and five operations give 20 runs.
    for (bool dangling : {false, true}) {
        for (bool through_own_link : {false, true}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name + (dangling ? ", leading nowhere" : "") + (through_own_link ? ", behind own link" : ""));
                ConfigFixture f;
                // A folder apart from f.dir, so the count of its entries below sees only the
                // target and whatever an operation made beside it.
                testing_support::TempDir elsewhere;
                const fs::path target = elsewhere / "passwd";
                if (!dangling) testing_support::write_bytes(target, secret);
                // The planted link, and optionally a link of our own that leads to it.
                const fs::path planted = through_own_link ? f.dir / "planted" : fs::path(f.path);
                // The planted link is either the configuration path itself or the second hop
                // behind a link of the running user. Checking only the first hop would miss the
                // second form.
                fs::create_symlink(target, planted);
                // This changes the owner of the link, not of its target. If it fails, the link
                // still belongs to the running user and the expectations below do not apply, hence
                // ASSERT.
                ASSERT_TRUE(testing_support::give_link_to(planted, 4242));
                if (through_own_link) fs::create_symlink("planted", f.path);
                EXPECT_FALSE(c.act(f));
                std::vector<std::string> kinds;
                for (const auto& call : f.dialogs.calls) kinds.push_back(call.kind + "|" + call.title);
                EXPECT_EQ(kinds, c.boxes);
                for (const auto& call : f.dialogs.calls) {
                    // The reason is looked for in error boxes only; the warning that follows the
                    // start's read is checked by kind and title alone.
                    if (call.kind != "error") continue;
                    EXPECT_NE(call.text.find("is a symbolic link of another user (uid 4242), not followed"), std::string::npos)
                        << call.text;
                }
                if (dangling) {
                    // Asked without following links, so even a new link that leads nowhere would
                    // be noticed at this place.
                    EXPECT_FALSE(fs::exists(fs::symlink_status(target))) << "nothing made where it leads";
                } else {
                    EXPECT_EQ(testing_support::read_bytes(target), secret);
                }
                // A directory_iterator built without a path is the end marker, so the distance is
                // the number of entries: 0 while the target does not exist, 1 when nothing but the
                // target is there.
                EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere.path()), fs::directory_iterator()),
                          dangling ? 0 : 1)
                    << "nothing made beside the target";
                EXPECT_TRUE(fs::is_symlink(f.path)) << "the link stays";
            }
        }
    }
}

// The rename of a write would replace a file whose owner took its write permission away: the write
// fails as the writers report any failed write, and the file stays.
TEST(ConfigWriters, AFileWithoutItsOwnersWritePermissionIsNotReplaced) {
    const std::string start = "# c\nAdd>{A}~{a}\n";
    // On Windows the owner's read-only mark; a link is followed only on Linux.
    std::vector<bool> forms = {false};
    if (!on_windows) forms.push_back(true);
    for (bool linked : forms) {
        SCOPED_TRACE(linked ? "through a link of the user's own" : "config.ini itself");
        ConfigFixture f;
        // This is where the bytes lie: f.path itself or the target of the link. Mode and contents
        // are set and checked here, while the error text names f.path in both forms.
        const std::string file = linked ? testing_support::utf8(f.dir / "real.ini") : f.path;
        testing_support::write_bytes(file, start);
        // On POSIX a rename needs write permission on the folder, not on the file it replaces, so
        // the rename alone would not stop at this mode. The refusal has to come from a look at the
        // file itself.
        fs::permissions(file, fs::perms(0444));
        if (linked) fs::create_symlink("real.ini", f.path);
        testing_support::CaptureLog log;
        EXPECT_FALSE(f.catalogue.add_book_to_config("B", "b"));
        EXPECT_TRUE(testing_support::is_system_error_between(log.lines().back(), "[err]更新設定檔時發生錯誤。 ",
                                                             SystemError::access_denied, ": '" + f.path + "'"))
            << log.lines().back();
        // A delete is refused like the append before it; for this one only the return value and
        // the unchanged file are checked.
        EXPECT_FALSE(f.config.delete_match_line_in_config("Add>"));
        EXPECT_EQ(testing_support::read_bytes(file), start);
        EXPECT_EQ(fs::status(file).permissions() & fs::perms::mask, fs::perms(0444));
        // In the linked form the target lies in the same folder, so real.ini is expected there and
        // nothing else is.
        EXPECT_EQ(strays(f), linked ? std::vector<std::string>{"real.ini"} : std::vector<std::string>{});
        // Its owner's write permission back: the same write goes through.
        fs::permissions(file, fs::perms(0644));
        // Only the mode has changed since the refusals above, so this success shows that the mode
        // was their cause.
        EXPECT_TRUE(f.catalogue.add_book_to_config("B", "b"));
    }
}

TEST(ConfigWriters, CleanConfigRecreatesTheTemplateAndReportsIt) {
    ConfigFixture f;
    int focused = 0;
    // The count runs on through the test: it must reach 1 after the failed first call and 2 after
    // the successful second, so the callback runs in both outcomes.
    auto focus = [&] { ++focused; };

    f.reader.clean_config(focus); // no file: the delete fails and nothing is created
    ASSERT_EQ(f.boxes().size(), 1u);
    EXPECT_TRUE(testing_support::is_system_error_between(f.boxes()[0], "error|錯誤|清理設定檔失敗! ",
                                                         SystemError::missing_file, ": '" + f.path + "'"))
        << f.boxes()[0];
    EXPECT_FALSE(fs::exists(f.path));
    EXPECT_EQ(focused, 1);

    f.write("Add>{A}~{a}");
    // The recorded dialogs pile up over the calls, so they are cleared to leave only the box of
    // the next one.
    f.dialogs.calls.clear();
    f.reader.clean_config(focus);
    EXPECT_EQ(f.boxes(), std::vector<std::string>{"info|資訊|清理設定檔成功!"});
    EXPECT_EQ(f.read(), config::data_on_disk());
    EXPECT_EQ(focused, 2);

    // A folder in the file's place cannot be deleted as a file.
    fs::remove(f.path);
    fs::create_directory(f.path);
    f.dialogs.calls.clear();
    f.reader.clean_config(focus);
    ASSERT_EQ(f.boxes().size(), 1u);
    // Only the front of the message is compared, up to the error number.
    EXPECT_TRUE(core::starts_with(f.boxes()[0], "error|錯誤|清理設定檔失敗! [Errno 21] ")) << f.boxes()[0];
}

TEST(ConfigWriters, RefreshConfirmsOnlyAFileThatWasReadAndParsed) {
    struct Case {
        std::string name;
        std::optional<std::string> file; // no value: a folder in the file's place
        bool alert;
        std::vector<std::string> boxes; // kind|title of each box
        int focused;
    };
    // A faulty line brings a warning, yet the file was read and parsed to its end, so the success
    // box follows. A folder in the file's place gives an error and a warning but no success box.
    // With alert off, the same inputs show no boxes and the callback is not called.
    const Case cases[] = {
        {"clean file", "Add>{A}~{a}", true, {"info|資訊"}, 1},
        {"file with an error line", "Foo>1", true, {"warning|警告", "info|資訊"}, 1},
        {"unreadable", std::nullopt, true, {"error|錯誤", "warning|警告"}, 1},
        {"without alert", "Foo>1", false, {}, 0},
        {"without alert, unreadable", std::nullopt, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConfigFixture f;
        if (c.file) f.write(*c.file);
        else fs::create_directory(f.path);
        int focused = 0;
        f.reader.refresh_config([&] { ++focused; }, c.alert);
        std::vector<std::string> boxes;
        for (const auto& call : f.dialogs.calls) boxes.push_back(call.kind + "|" + call.title);
        EXPECT_EQ(boxes, c.boxes);
        // The text is compared only where the success box came last; the test for empty comes
        // first because back() on an empty vector is undefined.
        if (!boxes.empty() && boxes.back() == "info|資訊") {
            EXPECT_EQ(f.dialogs.calls.back().text, "配置檔案刷新成功!");
        }
        EXPECT_EQ(focused, c.focused);
        // One valid book line gives one book, while "Foo>1" has an unknown command word and gives
        // none. The folder cases have no text to judge by and are skipped.
        if (c.file) {
            EXPECT_EQ(f.books().size(), c.file->starts_with("Add") ? 1u : 0u);
        }
    }
}
