// Opening the two book windows with a large catalogue: the manage-books window (EditBookWindow::open:
// a row "name > path" per book) against the open-book window (open_book_main_window: config.ini read
// again and a row per name), in the same run, in one application built in-process on the display.
// Each opening is timed from the call to its window being mapped with every pending event and idle
// handler done (the list drawn). For where the time goes it also times a bare listbox given the same
// texts in one insert (Tk measures the width of every text it is given), and one row inserted and
// deleted on the manage-books list, as its single-row updates do.
//
// Needs a display (DISPLAY, e.g. Xvfb).
// Usage: books_bench [books] [runs]   (default 100000 books, 7 runs)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/edit_book.hpp"
#include "catalogue/open_book.hpp"
#include "config/header.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "ui/font.hpp"
#include "catalogue_text.hpp"
#include "support/app_run.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Milliseconds from `open` to `window` being mapped and the event queue drained.
template <class Open>
double time_opening(ui::Host& host, Open open, const std::string& window) {
    auto start = Clock::now();
    std::string path = open();
    if (path.empty()) path = window;
    while (host.str({"winfo", "ismapped", path}) != "1") host.do_one_event(true);
    host.update();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A bare top-level listbox in `font`, given `texts` in one insert: milliseconds to its list drawn.
double time_bare_listbox(ui::Host& host, const ui::Obj& font, const std::vector<std::string>& texts) {
    static int id = 0;
    std::string top = ".bench_bare" + std::to_string(++id), list = top + ".list";
    double ms = time_opening(
        host,
        [&] {
            host.call({"toplevel", top});
            host.call({"listbox", list, "-font", font, "-exportselection", 0});
            ui::Words insert{list, "insert", "end"};
            insert.reserve(texts.size() + 3);
            for (const std::string& text : texts) insert.emplace_back(text);
            host.call(insert);
            host.call({"pack", list, "-fill", "both", "-expand", 1});
            return top;
        },
        "");
    host.call({"destroy", top});
    host.update();
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    int books = argc > 1 ? std::atoi(argv[1]) : 100000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    if (books < 1 || runs < 1) {
        std::fprintf(stderr, "usage: books_bench [books] [runs]\n");
        return 2;
    }
    if (!std::getenv("DISPLAY")) {
        std::fprintf(stderr, "books_bench needs a display\n");
        return 1;
    }
    testing_support::AppRun r;
    std::string text = bench::catalogue_config(books, /*look_and_schedules=*/false);
    testing_support::write_bytes(r.folder / "config.ini", text);

    // Every parse logs a line per book: count them instead of printing them.
    size_t log_bytes = 0;
    core::log::set_sink([&](core::log::Stream, std::string_view t) { log_bytes += t.size(); });

    std::vector<double> open_book, manage_books, bare_names, bare_rows, row_update;
    size_t listed_open = 0, listed_manage = 0;
    r.run({"--no-background"}, [&](shell::Vellumry& app) {
        ui::Host& host = app.host();
        catalogue::OpenBook& ob = app.OpenBook();
        host.update();
        std::vector<std::string> names, rows;
        for (const auto& book : app.catalogue().books_dict) {
            names.emplace_back(book.name);
            rows.push_back(core::fill("{} > {}", {book.name, book.text}));
        }
        // The fonts of the two windows' lists.
        ui::Obj names_font = ui::font(host, "Cascadia Mono SemiBold", 12);
        ui::Obj rows_font = ui::font(host, "Cascadia Mono SemiBold", 11);
        for (int i = 0; i < runs; ++i) {
            // Alternating which goes first spreads any drift of the machine over both.
            auto open_one = [&] {
                open_book.push_back(time_opening(
                    host, [&] { ob.open_book_main_window(); return std::string(); }, ob.window));
                listed_open = std::stoul(host.str({ob.listbox, "size"}));
                ob.safe_close();
                host.update();
            };
            auto manage_one = [&] {
                std::string view, listbox;
                manage_books.push_back(time_opening(
                    host,
                    [&] {
                        auto& w = app.edit_book();
                        view = w.edit_book_view;
                        listbox = w.listbox;
                        return view;
                    },
                    ""));
                listed_manage = std::stoul(host.str({listbox, "size"}));
                // One row in and out, drawn each time.
                auto start = Clock::now();
                host.call({listbox, "insert", "end", rows[0]});
                host.update();
                host.call({listbox, "delete", "end"});
                host.update();
                row_update.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                host.call({"destroy", view});
                host.update();
            };
            if (i % 2 == 0) {
                open_one();
                manage_one();
            } else {
                manage_one();
                open_one();
            }
            bare_names.push_back(time_bare_listbox(host, names_font, names));
            bare_rows.push_back(time_bare_listbox(host, rows_font, rows));
        }
    });
    core::log::set_sink(nullptr);
    if (listed_open != static_cast<size_t>(books) || listed_manage != static_cast<size_t>(books) ||
        !r.fake.calls.empty()) {
        std::fprintf(stderr, "the windows did not list every book (%zu, %zu) or a box was shown\n", listed_open,
                     listed_manage);
        return 1;
    }
    double a = median(manage_books), b = median(open_book);
    std::printf("book windows: %d books in config.ini (%zu bytes), median of %d openings each\n", books, text.size(),
                runs);
    std::printf("open-book window (config.ini read again, a row per name): %9.1f ms\n", b);
    std::printf("manage-books window (a row per book, name > path):       %9.1f ms\n", a);
    std::printf("manage-books / open-book: %.2fx (goal <= 1.5x)\n", a / b);
    double n = median(bare_names), w = median(bare_rows);
    std::printf("a bare listbox given the same texts in one insert: names %.1f ms, rows %.1f ms (rows / names %.2fx)\n",
                n, w, w / n);
    std::printf("one row inserted and deleted on the manage-books list, drawn: %.2f ms\n", median(row_update));
    return 0;
}
