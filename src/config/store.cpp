/*
 * Applies the text changes of config/rewrites to the file at cfg_path_. A change reads the whole
 * file, has a pure function build the new text, and writes that back whole; no text is held
 * between calls, so each call starts from what is on disk. The deleting and updating methods turn
 * a std::exception from the file layer into a log line and false. Appending, creating and
 * recreating let it reach the caller.
 */
#include "config/store.hpp"

#include <exception>
#include <optional>
#include <vector>

#include "config/file.hpp"
#include "config/header.hpp"
#include "config/lines.hpp"
#include "config/rewrites.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace config {

void Store::write_new_line_to_config(std::string_view new_data) {
    std::string text = file::read(cfg_path_);
    file::write(cfg_path_, append_line(text, new_data));
}

bool Store::delete_match_line_in_config(std::string_view startswith_string, bool delete_only_once,
                                        bool compare_from_end_to_start) {
    try {
        std::string text = file::read(cfg_path_);
        std::vector<std::string> deleted;
        std::string rewritten =
            delete_matching_lines(text, startswith_string, delete_only_once, compare_from_end_to_start, deleted);
        for (const std::string& line : deleted) core::log::out("[info]已從設定檔案刪除: " + line);
        file::write(cfg_path_, rewritten);
        return true;
    } catch (const std::exception& e) {
        core::log::out(core::fill("[info]修改設定檔失敗。 {}", {e.what()}));
        return false;
    }
}

bool Store::delete_match_lines_in_config(std::initializer_list<std::string_view> startswith_strings) {
    // Shared by the two try blocks below, one for reading and one for writing. Three texts give
    // three equal log lines.
    auto report_failure = [&](const std::exception& e) {
        for (size_t i = 0; i < startswith_strings.size(); ++i)
            core::log::out(core::fill("[info]修改設定檔失敗。 {}", {e.what()}));
    };
    std::string text;
    try {
        text = file::read(cfg_path_);
    } catch (const std::exception& e) {
        report_failure(e);
        return false;
    }
    std::vector<std::vector<std::string>> deleted;
    // One pass over one reading of the file serves all the texts, so there is a single write, and
    // no state with only some of the deletes applied is written in between.
    std::string rewritten = delete_matching_lines_in_turn(text, startswith_strings, deleted);
    for (const auto& lines : deleted)
        for (const std::string& line : lines) core::log::out("[info]已從設定檔案刪除: " + line);
    try {
        file::write(cfg_path_, rewritten);
        return true;
    } catch (const std::exception& e) {
        report_failure(e);
        return false;
    }
}

bool Store::delete_line_in_config(std::string_view line) {
    try {
        std::string text = file::read(cfg_path_);
        std::optional<std::string> rewritten = replace_line(text, line, std::nullopt);
        // Leaving before the write keeps the file untouched when the line is not there.
        if (!rewritten) {
            core::log::out(core::fill("[info]修改設定檔失敗。 {}", {"設定檔中沒有這一行: " + std::string(trim_line(line))}));
            return false;
        }
        file::write(cfg_path_, *rewritten);
        // Logged after the write, so the message appears only once the line is really gone from
        // the file.
        core::log::out("[info]已從設定檔案刪除: " + std::string(trim_line(line)));
        return true;
    } catch (const std::exception& e) {
        core::log::out(core::fill("[info]修改設定檔失敗。 {}", {e.what()}));
        return false;
    }
}

bool Store::config_updater() {
    try {
        std::string text = file::read(cfg_path_);
        file::write(cfg_path_, update_under_header(text));
        return true;
    } catch (const std::exception& e) {
        core::log::out(core::fill("[info]更新設定檔失敗。 {}", {e.what()}));
        return false;
    }
}

void Store::create_config() {
    // Keeps an existing file, with the user's settings in it, from being overwritten by the bare
    // template.
    if (file::exists(cfg_path_)) return;
    file::write(cfg_path_, data_on_disk());
}

void Store::recreate_config() {
    // The removal has to come first: create_config does nothing while the file exists.
    file::remove(cfg_path_);
    create_config();
}

} // namespace config
