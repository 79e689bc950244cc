#include "catalogue/catalogue.hpp"

#include <algorithm>
#include <cstring>
#include <exception>

#include "config/file.hpp"
#include "config/lines.hpp"
#include "config/rewrites.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace catalogue {
namespace {

constexpr std::string_view empty_name = "[warn]書籍名稱不能是None或空字串";
constexpr std::string_view empty_path = "[warn]書籍執行檔案路徑不能是None或空字串";

std::optional<std::string_view> validity_problem(std::optional<std::string_view> book_name,
                                                 std::optional<std::string_view> book_path) {
    if (!book_name || book_name->empty()) return empty_name;
    if (!book_path || book_path->empty()) return empty_path;
    return std::nullopt;
}

constexpr std::string_view add_work = "加入至設定檔";

std::string added_to_config(std::string_view name) { return core::fill("[info]新增 {} 到配置檔案", {name}); }

} // namespace

Catalogue::Catalogue(std::string cfg_path, std::function<void()> create_config)
    : cfg_path_(std::move(cfg_path)), create_config_(std::move(create_config)) {}

void Catalogue::log(std::string_view line) {
    if (!held_log_) {
        core::log::out(line);
        return;
    }
    held_log_->append(line);
    *held_log_ += '\n';
}

bool Catalogue::check_book_info_validity(std::optional<std::string_view> book_name,
                                         std::optional<std::string_view> book_path) {
    auto problem = validity_problem(book_name, book_path);
    if (problem) core::log::out(*problem);
    return !problem;
}

bool Catalogue::valid(std::optional<std::string_view> book_name, std::optional<std::string_view> book_path) {
    auto problem = validity_problem(book_name, book_path);
    if (problem) log(*problem);
    return !problem;
}

bool Catalogue::add_book_to_book_dict(std::string_view book_name, std::string_view book_value) {
    if (!valid(book_name, book_value)) {
        log("[err]書籍資訊檢查不通過，已取消加入至映射表工作");
        return false;
    }
    bool web = starts_with_url_prefix(book_value);
    if (!books_dict.insert(book_name, web ? BookKind::url : BookKind::exec_path, web ? book_value.substr(4) : book_value)) {
        log(core::fill("[err]書籍 {} 已存在，已取消加入至映射表工作", {book_name}));
        return false;
    }
    log_added_to_dict(book_name);
    return true;
}

void Catalogue::log_added_to_dict(std::string_view book_name) {
    static constexpr std::string_view before = "[OpenBook]Book name \"", after = "\" added to books dict!";
    if (!held_log_) {
        // A line per book of a catalogue of any size: straight into the log's batch.
        const size_t size = before.size() + book_name.size() + after.size() + 1;
        if (char* at = core::log::line_room(size)) {
            std::memcpy(at, before.data(), before.size());
            at += before.size();
            if (!book_name.empty()) std::memcpy(at, book_name.data(), book_name.size());
            at += book_name.size();
            std::memcpy(at, after.data(), after.size());
            at[after.size()] = '\n';
            core::log::gather_line(size);
            return;
        }
        core::log::out_joined({before, book_name, after});
        return;
    }
    log_line_.assign(before).append(book_name).append(after);
    log(log_line_);
}

void Catalogue::install(const config::ParsedBooks& books) {
    // What add_book_to_book_dict would store for the parsed value.
    auto stored = [](std::string_view value) {
        bool web = starts_with_url_prefix(value);
        return std::pair(web ? BookKind::url : BookKind::exec_path, web ? value.substr(4) : value);
    };
    // The books the catalogue holds stay while the file gives them again, in order: each is compared
    // in place instead of being hashed, stored and indexed again. A parsed book with a name and a value
    // that equals a held one is one add_book_to_book_dict takes into an empty catalogue (the held names
    // are each there once), with the same log line.
    const size_t held = books_dict.size();
    size_t i = 0;
    if (books.size() >= held) {
        for (; i < held; ++i) {
            config::ParsedBooks::Book book = books[i];
            if (book.name.empty() || book.value.empty()) break;
            auto [kind, text] = stored(book.value);
            if (!books_dict.holds_at(i, book.name, kind, text)) break;
            log_added_to_dict(book.name);
        }
    }
    if (i < held) {
        // Any other file fills the catalogue again from the start. The books before `i` have their log
        // lines already: they go in again as they were.
        books_dict.clear();
        for (size_t j = 0; j < i; ++j) {
            config::ParsedBooks::Book book = books[j];
            auto [kind, text] = stored(book.value);
            books_dict.insert(book.name, kind, text);
        }
    }
    for (; i < books.size(); ++i) {
        // The index slot of a book a few places on loads while this one is added: a large catalogue
        // would otherwise wait on memory for every book.
        if (i + 8 < books.size()) books_dict.prefetch(books[i + 8].name);
        config::ParsedBooks::Book book = books[i];
        add_book_to_book_dict(book.name, book.value);
    }
}

bool Catalogue::del_book_from_book_dict(std::string_view book_name) {
    const std::string name(book_name);
    return books_dict.erase(name);
}

bool Catalogue::overwrite_book_value(std::string_view book_name, std::string_view new_book_value) {
    const std::string name(book_name), value(new_book_value);
    if (!valid(name, value)) {
        log("[err]書籍資訊檢查不通過，已取消覆寫原資料工作");
        return false;
    }
    if (!books_dict.assign(name, BookValue::from_text(value))) {
        log(core::fill("[err]書籍 {} 不存在，已取消覆寫原資料工作", {name}));
        return false;
    }
    return true;
}

bool Catalogue::config_line_acceptable(std::string_view book_name, std::string_view book_path, std::string_view work) {
    if (auto problem = validity_problem(book_name, book_path)) {
        log(*problem);
        failure_ = std::string(problem->substr(problem->find(']') + 1));
        log(core::fill("[err]書籍資訊檢查不通過，已取消{}工作", {work}));
        return false;
    }
    if (!config::storable_book_text(book_name, book_path)) {
        failure_ = "書籍名稱或路徑含有無法存入設定檔的字元(換行、>、引號，或路徑中的}~{)";
        log(core::fill("[err]{}，已取消{}工作", {failure_, work}));
        return false;
    }
    return true;
}

std::optional<std::string> Catalogue::read_for_update() {
    try {
        return config::file::read(cfg_path_);
    } catch (const std::exception& e) {
        failure_ = core::fill("讀取設定檔時發生錯誤。 {}", {e.what()});
        log("[err]" + failure_);
        return std::nullopt;
    }
}

bool Catalogue::write_update(std::string_view text) {
    try {
        config::file::write(cfg_path_, text);
        return true;
    } catch (const std::exception& e) {
        failure_ = core::fill("更新設定檔時發生錯誤。 {}", {e.what()});
        log("[err]" + failure_);
        return false;
    }
}

bool Catalogue::add_book_to_config(std::string_view book_name, std::string_view book_path) {
    const std::string name(book_name), path(book_path);
    failure_.clear();
    if (!config_line_acceptable(name, path, add_work)) return false;
    if (!config::file::exists(cfg_path_)) create_config_();
    std::optional<std::string> text = read_for_update();
    if (!text || !write_update(config::append_line(*text, config::book_line(name, path)))) return false;
    log(added_to_config(name));
    return true;
}

bool Catalogue::del_book_from_config(std::string_view book_name) {
    const std::string name(book_name);
    try {
        std::string text = config::file::read(cfg_path_);
        config::file::write(cfg_path_, config::delete_book_lines(text, name));
        return true;
    } catch (const std::exception& e) {
        log(core::fill("[err]從設定檔刪除書籍失敗。 {}", {e.what()}));
        return false;
    }
}

bool Catalogue::replace_book_value_in_config(std::string_view book_name, std::string_view new_book_value) {
    const std::string name(book_name), value(new_book_value);
    if (!config_line_acceptable(name, value, "覆寫設定檔")) return false;
    std::optional<std::string> text = read_for_update();
    if (!text) return false;
    auto replaced = config::replace_book_value(*text, name, value);
    if (!replaced) {
        log(core::fill("[err]設定檔中找不到書籍 {}，已取消覆寫設定檔工作", {name}));
        return false;
    }
    if (!write_update(*replaced)) return false;
    log(core::fill("[info]已覆寫設定檔中書籍 {} 的資料", {name}));
    return true;
}

bool Catalogue::add_book_full_process(std::string_view book_name, std::string_view book_path) {
    const std::string name(book_name), path(book_path);
    if (!add_book_to_book_dict(name, path)) return false;
    return add_book_to_config(name, path);
}

bool Catalogue::del_book_full_process(std::string_view book_name) {
    const std::string name(book_name);
    if (!del_book_from_book_dict(name)) return false;
    return del_book_from_config(name);
}

bool Catalogue::rename_book(std::string_view target_book_name_view, std::string_view new_name_view) {
    const std::string target_book_name(target_book_name_view), new_name(new_name_view);
    if (!valid(target_book_name, "dontneed")) {
        log("[err]書籍資訊檢查不通過，已取消修改名稱工作");
        return false;
    }
    auto value = books_dict.get(target_book_name);
    if (!value) {
        log("[err]指定書籍不存在，已取消修改名稱工作");
        return false;
    }
    // The window never passes an empty or taken name; refuse both rather than lose a book.
    if (!valid(new_name, "dontneed")) {
        log("[err]書籍資訊檢查不通過，已取消修改名稱工作");
        return false;
    }
    if (books_dict.contains(new_name)) {
        log(core::fill("[err]書籍 {} 已存在，已取消修改名稱工作", {new_name}));
        return false;
    }
    std::string value_text = value->value_text();
    if (!config::storable_book_text(new_name, value_text)) {
        log("[err]新名稱或書籍路徑含有無法存入設定檔的字元(換行、>、引號，或路徑中的}~{)，已取消修改名稱工作");
        return false;
    }
    books_dict.erase(target_book_name);
    // One rewrite: the old lines go and the new line is appended, so a failure leaves the file as it
    // was and the book is put back under its old name.
    try {
        std::string text = config::file::read(cfg_path_);
        config::file::write(cfg_path_, config::append_line(config::delete_book_lines(text, target_book_name),
                                                           config::book_line(new_name, value_text)));
    } catch (const std::exception& e) {
        log(core::fill("[err]從設定檔刪除書籍失敗。 {}", {e.what()}));
        books_dict.insert(target_book_name, *value);
        log("[err]從設定檔刪除舊名稱失敗，已復原所有操作");
        return false;
    }
    books_dict.insert(new_name, *value);
    log(added_to_config(new_name));
    return true;
}

bool Catalogue::delete_all_book() {
    try {
        std::string text = config::file::read(cfg_path_);
        config::file::write(cfg_path_, config::delete_book_lines(text, std::nullopt));
    } catch (const std::exception& e) {
        log(core::fill("[err]從設定檔刪除所有書籍失敗。 {}", {e.what()}));
        return false;
    }
    books_dict.clear();
    return true;
}

std::vector<Catalogue::Book> Catalogue::add_books_full_process(std::vector<Book> books) {
    // Each book's log lines are held until the one write has told how its append went.
    struct Run {
        std::string log;
        bool appended = false; // waiting for the write
        bool failed = false;
    };
    std::vector<Run> runs(books.size());
    std::string* outer_log = held_log_;
    auto write_out = [&](size_t up_to) {
        held_log_ = outer_log;
        for (size_t i = 0; i < up_to; ++i) {
            std::string_view text = runs[i].log;
            for (size_t start = 0; start < text.size();) {
                size_t end = text.find('\n', start);
                log(text.substr(start, end - start));
                start = end + 1;
            }
        }
    };

    enum class FileState { unread, read, unreadable } state = FileState::unread;
    std::string text, read_error;
    size_t processed = 0;
    try {
        for (; processed < books.size(); ++processed) {
            const auto& [name, path] = books[processed];
            Run& run = runs[processed];
            held_log_ = &run.log;
            if (!add_book_to_book_dict(name, path) || !config_line_acceptable(name, path, add_work)) {
                run.failed = true;
                continue;
            }
            if (state != FileState::read) {
                // As every single add would: create a missing file, then read it.
                if (!config::file::exists(cfg_path_)) create_config_();
                try {
                    text = config::to_crlf(config::file::read(cfg_path_));
                    state = FileState::read;
                } catch (const std::exception& e) {
                    state = FileState::unreadable;
                    read_error = e.what();
                }
            }
            if (state == FileState::unreadable) {
                log(core::fill("[err]讀取設定檔時發生錯誤。 {}", {read_error}));
                run.failed = true;
                continue;
            }
            // The same bytes as append_line, without normalising the whole text again each time.
            text += config::line_end;
            text += config::book_line(name, path);
            run.appended = true;
        }
    } catch (...) {
        // An error of create_config ends the batch where it would have ended the single add.
        write_out(std::min(processed + 1, books.size()));
        throw;
    }

    bool any_appended = false;
    for (const Run& run : runs) any_appended = any_appended || run.appended;
    std::string write_error;
    if (any_appended) {
        try {
            config::file::write(cfg_path_, text);
        } catch (const std::exception& e) {
            write_error = e.what();
        }
    }
    // What config.ini did: the books' own refusals are told by their names.
    failure_.clear();
    if (state == FileState::unreadable) failure_ = core::fill("讀取設定檔時發生錯誤。 {}", {read_error});
    if (!write_error.empty()) failure_ = core::fill("更新設定檔時發生錯誤。 {}", {write_error});
    std::vector<Book> failures;
    for (size_t i = 0; i < books.size(); ++i) {
        Run& run = runs[i];
        if (run.appended) {
            held_log_ = &run.log;
            if (write_error.empty()) {
                log(added_to_config(books[i].first));
            } else {
                log(core::fill("[err]更新設定檔時發生錯誤。 {}", {write_error}));
                run.failed = true;
            }
        }
        if (run.failed) failures.push_back(books[i]);
    }
    write_out(books.size());
    return failures;
}

} // namespace catalogue
