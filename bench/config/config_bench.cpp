// Measures the config.ini parser against the floor of reading and UTF-8-checking the same bytes, its
// peak memory against the file size, and the quick-search batch add against single adds. Every
// ratio is measured in this run on this machine.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "config/auto_open_list.hpp"
#include "config/store.hpp"
#include "config/file.hpp"
#include "config/header.hpp"
#include "config/parse.hpp"
#include "core/log.hpp"
#include "ui/txe.hpp"
#include "support/config_fixture.hpp"
#include "catalogue_text.hpp"

// ---- heap accounting: live bytes and their peak, through the global allocation functions ----
namespace {
std::atomic<size_t> live_bytes{0};
std::atomic<size_t> peak_bytes{0};

void* counted_alloc(size_t n) {
    void* p = std::malloc(n ? n : 1);
    if (!p) throw std::bad_alloc();
    size_t now = live_bytes += malloc_usable_size(p);
    size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void counted_free(void* p) {
    if (!p) return;
    live_bytes -= malloc_usable_size(p);
    std::free(p);
}
} // namespace

void* operator new(size_t n) { return counted_alloc(n); }
void* operator new[](size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, size_t) noexcept { counted_free(p); }
void operator delete[](void* p, size_t) noexcept { counted_free(p); }

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

using Setup = testing_support::ConfigWorld;

double seconds_of(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    int books = argc > 1 ? std::atoi(argv[1]) : 100000;
    int appends = argc > 2 ? std::atoi(argv[2]) : 5000;
    const int runs = 15;

    fs::path dir = fs::temp_directory_path() / ("vellumry-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string path = (dir / "config.ini").string();
    {
        std::string text = bench::catalogue_config(books, /*look_and_schedules=*/true);
        config::file::write(path, text);
    }
    size_t file_size = fs::file_size(path);

    // The parse logs a line per book: count them instead of printing them.
    size_t log_bytes = 0;
    core::log::set_sink([&](core::log::Stream, std::string_view text) { log_bytes += text.size(); });

    // Each round times the floor (reading the file whole and checking that it is UTF-8), the re-read,
    // the re-read when the catalogue's first book is not the file's (every book is added again, as at
    // start-up or after the file was changed anywhere but at its end), the line pass alone and the
    // catalogue given the parsed books (kept). The best of the rounds counts: the measures alternate,
    // so a busy moment of the machine falls on all of them alike.
    Setup setup(path);
    if (setup.reader.config_parser(true) != shell::ParseEnd::completed) std::abort();
    const std::string text = config::file::read(path);
    const config::Parsed parsed = config::parse(text);
    double floor = 1e300, parse = 1e300, changed = 1e300, line_pass = 1e300, install = 1e300;
    auto keep_best = [](double& best, const std::function<void()>& work) { best = std::min(best, seconds_of(work)); };
    for (int i = 0; i < runs; ++i) {
        keep_best(floor, [&] {
            std::string bytes = config::file::read(path);
            if (bytes.size() != file_size) std::abort();
        });
        keep_best(parse, [&] {
            if (setup.reader.config_parser(true) != shell::ParseEnd::completed) std::abort();
        });
        if (setup.catalogue.get_length_of_books() != static_cast<size_t>(books)) std::abort();
        std::string first(setup.catalogue.books_dict.at(0).name);
        if (!setup.catalogue.overwrite_book_value(first, "changed in memory")) std::abort();
        keep_best(changed, [&] {
            if (setup.reader.config_parser(true) != shell::ParseEnd::completed) std::abort();
        });
        if (setup.catalogue.get_length_of_books() != static_cast<size_t>(books)) std::abort();
        keep_best(line_pass, [&] {
            if (config::parse(text).books.size() != static_cast<size_t>(books)) std::abort();
        });
        keep_best(install, [&] {
            core::log::Batch batch;
            setup.catalogue.install(parsed.books);
        });
    }

    // Peak memory of one parse into an empty catalogue, above what was live before it.
    size_t peak_over_file = 0;
    size_t log_per_parse = 0;
    {
        Setup fresh(path);
        size_t log_before = log_bytes;
        size_t before = live_bytes.load();
        peak_bytes = before;
        fresh.reader.config_parser(true);
        peak_over_file = peak_bytes.load() - before;
        log_per_parse = log_bytes - log_before;
    }

    // Batch add against single adds, from a new config.ini each.
    std::vector<catalogue::Catalogue::Book> found;
    for (int i = 0; i < appends; ++i)
        found.push_back({"found " + bench::number(i), "D:\\games\\found " + bench::number(i) + "\\start.exe"});
    std::string single_path = (dir / "single" / "config.ini").string();
    std::string batch_path = (dir / "batch" / "config.ini").string();
    fs::create_directories(dir / "single");
    fs::create_directories(dir / "batch");
    Setup single(single_path), batch(batch_path);
    single.config.create_config();
    batch.config.create_config();
    double singles = seconds_of([&] {
        for (const auto& [name, file] : found)
            if (!single.catalogue.add_book_full_process(name, file)) std::abort();
    });
    double batched = seconds_of([&] {
        if (!batch.catalogue.add_books_full_process(std::move(found)).empty()) std::abort();
    });
    if (config::file::read(single_path) != config::file::read(batch_path)) std::abort();

    core::log::set_sink(nullptr);
    std::printf("config.ini: %d books, %zu bytes (%zu bytes of log lines per parse)\n", books, file_size,
                log_per_parse);
    std::printf("read + UTF-8 check (floor): %8.2f ms\n", floor * 1e3);
    std::printf("config_parser:              %8.2f ms   ratio to floor %.2fx (goal <= 3x)\n", parse * 1e3,
                parse / floor);
    std::printf("  first book changed:       %8.2f ms   ratio to floor %.2fx (every book added again)\n",
                changed * 1e3, changed / floor);
    std::printf("  parts: line pass %.2f ms, catalogue kept with its log lines %.2f ms\n", line_pass * 1e3,
                install * 1e3);
    std::printf("parse peak heap:            %8.2f MB   ratio to file size %.2fx (goal <= 3x)\n",
                static_cast<double>(peak_over_file) / 1e6, static_cast<double>(peak_over_file) / static_cast<double>(file_size));
    std::printf("%d single adds:           %8.2f ms\n", appends, singles * 1e3);
    std::printf("batch add of %d:          %8.2f ms   single adds / batch %.1fx\n", appends, batched * 1e3,
                singles / batched);
    fs::remove_all(dir);
    return 0;
}
