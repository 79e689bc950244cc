// libFuzzer target: any bytes as config.ini. The parse must end without a crash or a sanitizer
// report; it must read the text as the line rules read it one line at a time (the reference parse);
// a completed parse must give only books with a name and a value and schedule entries that begin with
// "AutoOpen>"; a second read of the same file, into the catalogue the first one filled, must log and
// keep the same; and every book that can be stored must come back unchanged from a file the
// catalogue writes.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalogue/catalogue.hpp"
#include "config/auto_open_list.hpp"
#include "config/store.hpp"
#include "config/file.hpp"
#include "config/rewrites.hpp"
#include "support/config_fixture.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "ui/txe.hpp"
#include "support/fake_dialogs.hpp"
#include "support/reference_parse.hpp"
#include "support/config_fixture.hpp"

namespace {

using Run = testing_support::ConfigWorld;

// A folder of this process, removed when it ends.
struct Folder {
    std::string path;
    Folder() {
        // A memory file system where there is one: every write is flushed to disk.
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                                : std::filesystem::temp_directory_path();
        auto dir = base / ("vellumry-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        path = dir.string();
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

const std::string& folder() {
    static const Folder f;
    return f.path;
}

void check(bool ok) {
    if (!ok) std::abort();
}

// "name\nvalue text" of every book, in catalogue order.
std::vector<std::string> books_of(const Run& run) {
    std::vector<std::string> books;
    for (const auto& book : run.catalogue.books_dict) books.push_back(std::string(book.name) + '\n' + book.value().value_text());
    return books;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        core::log::set_sink([](core::log::Stream, std::string_view) {});
        return true;
    }();
    (void)quiet;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (core::is_valid_utf8(bytes))
        check(testing_support::result_of(config::parse(bytes)) == testing_support::reference_parse(bytes));
    Run run(folder() + "/config.ini");
    config::file::write(run.path, bytes);

    std::string first_log;
    core::log::set_sink([&first_log](core::log::Stream, std::string_view text) { first_log += text; });
    shell::ParseEnd end = run.reader.config_parser(false);
    core::log::set_sink([](core::log::Stream, std::string_view) {});
    check((end == shell::ParseEnd::completed) == core::is_valid_utf8(bytes));
    if (end != shell::ParseEnd::completed) {
        check(run.catalogue.books_dict.empty() && run.auto_open_list.copy().empty());
        return 0;
    }
    for (const auto& entry : run.auto_open_list.copy()) check(core::starts_with(entry, "AutoOpen>"));

    // A re-read into the catalogue the first read filled gives the same books, log and boxes.
    std::vector<std::string> first_books = books_of(run);
    size_t first_boxes = run.dialogs.calls.size();
    std::string reread_log;
    core::log::set_sink([&reread_log](core::log::Stream, std::string_view text) { reread_log += text; });
    check(run.reader.config_parser(false) == shell::ParseEnd::completed);
    core::log::set_sink([](core::log::Stream, std::string_view) {});
    check(books_of(run) == first_books);
    check(reread_log == first_log);
    check(run.dialogs.calls.size() == 2 * first_boxes);
    for (size_t i = 0; i < first_boxes; ++i) check(run.dialogs.calls[first_boxes + i].text == run.dialogs.calls[i].text);

    // Re-reads of other files that share the beginning of this one (books dropped at the end, a line
    // cut, every book given twice) give what a first read of those files gives.
    for (const std::string& other : {bytes.substr(0, bytes.size() / 2), bytes + "\n" + bytes, bytes}) {
        if (!core::is_valid_utf8(other)) continue;
        auto read_into = [&other](Run& world, std::string& log) {
            config::file::write(world.path, other);
            core::log::set_sink([&log](core::log::Stream, std::string_view text) { log += text; });
            check(world.reader.config_parser(true) == shell::ParseEnd::completed);
            core::log::set_sink([](core::log::Stream, std::string_view) {});
        };
        Run fresh(folder() + "/fresh.ini");
        std::string reread, first;
        read_into(run, reread);
        read_into(fresh, first);
        check(reread == first);
        check(books_of(run) == books_of(fresh));
    }

    // Round trip: the storable books, written by the catalogue into a new file, parse back the same.
    Run again(folder() + "/again.ini");
    std::filesystem::remove(again.path);
    again.config.create_config();
    std::vector<std::string> stored;
    for (const auto& book : run.catalogue.books_dict) {
        check(!book.name.empty());
        std::string value = book.value().value_text();
        check(!value.empty());
        if (!config::storable_book_text(book.name, value)) continue;
        check(again.catalogue.add_book_to_config(book.name, value));
        stored.push_back(std::string(book.name) + '\n' + value);
    }
    check(again.reader.config_parser(true) == shell::ParseEnd::completed);
    std::vector<std::string> back;
    for (const auto& book : again.catalogue.books_dict)
        back.push_back(std::string(book.name) + '\n' + book.value().value_text());
    check(back == stored);
    return 0;
}
