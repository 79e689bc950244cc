#pragma once
// The parse of config.ini: from the file's text to what it says, line by line in file order. A pure
// function: it reads nothing, writes nothing and shows nothing; the application installs the result
// (the books into the catalogue, the look values, the schedule list) and shows the error log.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace config {

struct Parsed;
Parsed parse(std::string_view text);

// The books of the Add lines in file order, a name possibly more than once: views of the parsed text
// (which must outlive them), or of texts of their own for lines whose quotation marks were taken out.
// Kept as offsets, a quarter of the memory of views: a catalogue can be large.
class ParsedBooks {
public:
    struct Book {
        std::string_view name;
        std::string_view value; // a path, or "url=" and an address
    };

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    Book operator[](std::size_t i) const {
        const Entry& e = blocks_[i / block_entries][i % block_entries];
        return {view(e.name), view(e.value)};
    }

    void add(std::string_view name, std::string_view value) { push({span_of(name), span_of(value)}); }
    void add_unquoted(const std::string& name, const std::string& value) { push({own(name), own(value)}); }

private:
    friend Parsed parse(std::string_view text);
    // An offset into the text, or into `unquoted_` when the high bit is set, and a length.
    struct Span {
        std::uint32_t at;
        std::uint32_t size;
    };
    struct Entry {
        Span name, value;
    };
    static constexpr std::uint32_t own_bit = 0x80000000u;

    Span span_of(std::string_view part) const {
        return {static_cast<std::uint32_t>(part.data() - text_.data()), static_cast<std::uint32_t>(part.size())};
    }
    Span own(const std::string& part) {
        Span span{static_cast<std::uint32_t>(unquoted_.size()) | own_bit, static_cast<std::uint32_t>(part.size())};
        unquoted_ += part;
        return span;
    }
    std::string_view view(Span span) const {
        return span.at & own_bit ? std::string_view(unquoted_).substr(span.at & ~own_bit, span.size)
                                 : text_.substr(span.at, span.size);
    }

    // In blocks of a fixed size: a catalogue of any size is added without moving what came before,
    // and holds at most one block more than it needs.
    static constexpr std::size_t block_entries = 4096;
    void push(Entry entry) {
        if (size_ % block_entries == 0) blocks_.push_back(std::make_unique_for_overwrite<Entry[]>(block_entries));
        blocks_.back()[size_ % block_entries] = entry;
        ++size_;
    }

    std::string_view text_;
    std::string unquoted_;
    std::vector<std::unique_ptr<Entry[]>> blocks_;
    std::size_t size_ = 0;
};

struct Parsed {
    ParsedBooks books;

    // The look values, each from the last line that sets it; nothing where no line does.
    std::optional<std::string> wallpaper_path;
    std::optional<std::string> background_color;
    std::optional<std::string> tool_bar_color;
    std::optional<std::string> main_options_color;

    // The AutoOpen lines, each as "AutoOpen>" followed by its value, in file order.
    std::vector<std::string> schedules;

    // The error log: a heading, then one entry for each line that could not be used.
    std::string logs;
    std::size_t error_lines = 0;
    // Where each of the first box_error_lines entries ends in `logs` (the entries a warning box may list).
    std::vector<std::size_t> entry_ends;
};

// Parses the whole text (config.ini's size is bounded far below 2 GiB). The result's books are views of
// `text`, which must outlive them.
Parsed parse(std::string_view text);

// What the error log begins with.
inline constexpr std::string_view logs_heading = "##設定檔讀取器 > 錯誤訊息##\n\n";
// The warning box lists the entries of this many lines at most: a box of a million lines would hold
// the window up for a long while and could not be read anyway.
inline constexpr std::size_t box_error_lines = 100;
// What the error log ends with once it has been shown.
inline constexpr std::string_view logs_closing = "\n\n所有出現錯誤的設定直到修正之前都不會被套用!!!";
// The text of the warning box about a parse with errors: its log whole when it has at most
// box_error_lines entries, else the first of them and how many more there are.
std::string warning_box_text(const Parsed& parsed);
// The same with at most `listed` entries (fewer than box_error_lines where the screen has no room for
// more), and how many more there are.
std::string warning_box_text(const Parsed& parsed, std::size_t listed);

} // namespace config
