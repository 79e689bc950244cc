#pragma once
// A config.ini in a temporary program folder with the objects that read and write it: the catalogue,
// the look values, the schedule list, recording dialogs, the writers and the application's reader.
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.hpp"
#include "config/auto_open_list.hpp"
#include "config/file.hpp"
#include "config/store.hpp"
#include "shell/config_reader.hpp"
#include "support/fake_dialogs.hpp"
#include "support/temp_dir.hpp"
#include "ui/txe.hpp"

namespace testing_support {

// The objects that read and write one config.ini, wired as the application wires them.
struct ConfigWorld {
    std::string path;
    ui::FakeDialogs dialogs;
    ui::Themes themes;
    config::AutoOpenList auto_open_list;
    config::Store config{path};
    catalogue::Catalogue catalogue{path, [this] { config.create_config(); }};
    shell::ConfigReader reader{config, catalogue, themes, auto_open_list, dialogs};
    explicit ConfigWorld(std::string p) : path(std::move(p)) {}
};

struct TempDirHolder {
    TempDir dir;
};

// A ConfigWorld on a config.ini in a temporary folder of its own.
struct ConfigFixture : TempDirHolder, ConfigWorld {
    ConfigFixture() : ConfigWorld(utf8(dir / "config.ini")) { config::file::clear_faults(); }
    ~ConfigFixture() { config::file::clear_faults(); }

    void write(const std::string& bytes) const { write_bytes(from_utf8(path), bytes); }
    std::string read() const { return read_bytes(from_utf8(path)); }

    // "name=path" for a file book, "name=url:address" for a web book, in catalogue order.
    std::vector<std::string> books() const {
        std::vector<std::string> out;
        for (const auto& book : catalogue.books_dict)
            out.push_back(std::string(book.name) + (book.kind == catalogue::BookKind::url ? "=url:" : "=") +
                          std::string(book.text));
        return out;
    }
    // "kind|title|text" of every box shown.
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& c : dialogs.calls) out.push_back(c.kind + "|" + c.title + "|" + c.text);
        return out;
    }
};

} // namespace testing_support
