/*
 * Packs the files of a folder tree into one JSON object of base64 texts, and writes such an object
 * back out as files. Packing walks the tree into an ordered list of key and text pairs, turns the
 * list into JSON by hand and writes it last. Unpacking parses the JSON and writes member by
 * member. Both directions put each key through the same check, so a name that unpacking would
 * refuse already stops the packing. Folders are not recorded: files from subfolders come back
 * directly in the target folder.
 */
#include "shell/base64_assets_data.hpp"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/path_text.hpp"
#include "core/text.hpp"

namespace fs = std::filesystem;

namespace shell {
namespace {

// Names are the program's text (UTF-8) in both directions.
using core::path_of;
using core::text_of;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw core::Error("cannot open '" + text_of(path) + "' for reading", "OSError");
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal here; only bad() marks a failed read.
    if (in.bad()) throw core::Error("cannot read '" + text_of(path) + "'", "OSError");
    return bytes;
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw core::Error("cannot open '" + text_of(path) + "' for writing", "OSError");
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a failure at that point, such as a full disk,
    // shows in the test below.
    out.close();
    if (!out) throw core::Error("cannot write '" + text_of(path) + "'", "OSError");
}

// A key names one file directly in "assets": not empty, no folder part, no NUL, exactly one ".".
void check_key(const std::string& key) {
    // The length 3 is needed: without it the string would end before the NUL, and a NUL in a key
    // would pass.
    if (key.empty() || key.find_first_of(std::string("/\\\0", 3)) != std::string::npos)
        throw core::Error("refused asset name '" + key + "': it must name a file directly in assets", "ValueError");
    if (std::count(key.begin(), key.end(), '.') != 1)
        throw core::Error("refused asset name '" + key + "': it must hold exactly one '.'", "ValueError");
}

// JSON string literal in pure ASCII, escaped as the packer always has.
std::string json_ascii(const std::string& utf8) {
    // The decoding below reads continuation bytes without checking bounds or form, so it relies on
    // this test.
    if (!core::is_valid_utf8(utf8)) throw core::Error("asset name is not valid UTF-8", "UnicodeDecodeError");
    std::string out = "\"";
    char buf[16];
    auto escape_unit = [&](unsigned unit) {
        std::snprintf(buf, sizeof buf, "\\u%04x", unit);
        out += buf;
    };
    size_t i = 0;
    while (i < utf8.size()) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7F) escape_unit(c);
                else out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        unsigned cp;
        size_t len;
        if (c >= 0xF0) {
            cp = c & 0x07u;
            len = 4;
        } else if (c >= 0xE0) {
            cp = c & 0x0Fu;
            len = 3;
        } else {
            cp = c & 0x1Fu;
            len = 2;
        }
        // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
        // 0xE9.
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            escape_unit(0xD800 + (cp >> 10));
            escape_unit(0xDC00 + (cp & 0x3FF));
        } else {
            escape_unit(cp);
        }
    }
    return out + "\"";
}

// The key a file is packed under: its name without the extension, ".", the extension without dots.
std::string key_for(const std::string& file_name) {
    size_t dot = file_name.rfind('.');
    // A dot starts an extension only when something other than dots stands before it. "README"
    // becomes "README." and passes check_key, while ".gitignore" becomes ".gitignore." and is
    // refused for its two dots, as "a.tar.gz" is.
    bool has_extension = dot != std::string::npos && file_name.find_first_not_of('.') < dot;
    if (!has_extension) return file_name + ".";
    return file_name.substr(0, dot) + "." + file_name.substr(dot + 1);
}

// Adds a folder's own files before going into its subfolders. The order within one folder is
// whatever the file system gives.
void walk(const fs::path& folder, std::vector<std::pair<std::string, std::string>>& members) {
    std::vector<fs::path> files, folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_directory()) {
            // A link to a folder is neither followed nor packed, which also keeps a link to a
            // parent folder from recursing forever.
            if (!entry.is_symlink()) folders.push_back(entry.path());
        } else {
            files.push_back(entry.path());
        }
    }
    for (const fs::path& file : files) {
        std::string key = key_for(text_of(file.filename()));
        // Refuse what unpacking could not restore, so a release never ships such a file.
        check_key(key);
        std::string text = core::base64_encode(read_file(file));
        // Keys carry no folder, so files of the same name collide: the one met later replaces the
        // text but keeps the earlier one's place in the list.
        auto it = std::find_if(members.begin(), members.end(), [&](auto& m) { return m.first == key; });
        if (it != members.end()) it->second = std::move(text);
        else members.emplace_back(std::move(key), std::move(text));
    }
    for (const fs::path& sub : folders) walk(sub, members);
}

} // namespace

// Indents members by four spaces, keeps the list's order and puts no line end after the closing
// brace.
std::string assets_json_text(const std::vector<std::pair<std::string, std::string>>& members) {
    if (members.empty()) return "{}";
    std::string out = "{\n";
    for (size_t i = 0; i < members.size(); ++i) {
        out += "    " + json_ascii(members[i].first) + ": " + json_ascii(members[i].second);
        out += i + 1 < members.size() ? ",\n" : "\n";
    }
    return out + "}";
}

bool extract_assets(const fs::path& json_file, const fs::path& assets_dir) {
    // The folder is made before the JSON is looked for, so it exists even when the result is
    // false.
    fs::create_directories(assets_dir);
    if (!fs::exists(json_file)) {
        core::log::out("[資源解碼器]找不到assets_info.json檔案");
        return false;
    }
    nlohmann::ordered_json doc;
    try {
        doc = nlohmann::ordered_json::parse(read_file(json_file));
    } catch (const nlohmann::json::exception& e) {
        throw core::Error(std::string("assets_info.json is not valid JSON: ") + e.what(), "JSONDecodeError");
    }
    if (!doc.is_object()) throw core::Error("assets_info.json does not hold a JSON object", "TypeError");
    // Members are checked and written one at a time. When one is refused, the files before it have
    // already been written and stay.
    for (const auto& [key, value] : doc.items()) {
        check_key(key);
        if (!value.is_string()) throw core::Error("the value of '" + key + "' is not a text", "TypeError");
        write_file(assets_dir / path_of(key), core::base64_decode(value.get<std::string>()));
        core::log::out(key + " 解壓完成!");
    }
    core::log::out("[資源解碼器]所有檔案已解碼並儲存至工具根目錄的assets檔案夾!");
    return true;
}

void convert_assets(const fs::path& assets_dir, const fs::path& json_file) {
    std::vector<std::pair<std::string, std::string>> members;
    // A missing folder is no error: the list stays empty and the JSON file becomes "{}".
    if (fs::is_directory(assets_dir)) walk(assets_dir, members);
    std::string text = assets_json_text(members);
    // The old JSON file is truncated only here, after the whole tree was read, so a refused name
    // or an unreadable file leaves it as it was.
    write_file(json_file, text);
    core::log::out("[資源轉換器]所有資源已轉換成base64資料。");
}

// Both paths are relative, so this and auto_convert work on the process's current directory.
bool auto_extract() { return extract_assets(fs::path("build") / "assets_info.json", "assets"); }

void auto_convert() { convert_assets("assets", fs::path("build") / "assets_info.json"); }

} // namespace shell
