// libFuzzer target: any bytes as config.ini. The parse must end without a crash or a sanitizer
// report; a completed parse must give only books with a name and a value and schedule entries that
// begin with "AutoOpen>"; and every book that can be stored must come back unchanged from a file
// the catalogue writes.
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        core::log::set_sink([](core::log::Stream, std::string_view) {});
        return true;
    }();
    (void)quiet;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Run run(folder() + "/config.ini");
    config::file::write(run.path, bytes);

    shell::ParseEnd end = run.reader.config_parser(false);
    check((end == shell::ParseEnd::completed) == core::is_valid_utf8(bytes));
    if (end != shell::ParseEnd::completed) {
        check(run.catalogue.books_dict.empty() && run.auto_open_list.copy().empty());
        return 0;
    }
    for (const auto& entry : run.auto_open_list.copy()) check(core::starts_with(entry, "AutoOpen>"));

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
