#pragma once
// books_dict: the catalogue's map from book name to book value, kept in insertion order (the catalogue
// order everywhere) with a hash index, so filling it with n books is O(n). Names and values live in
// one arena of large blocks: a catalogue of many books costs little more than its text.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace catalogue {

enum class BookKind : uint8_t { exec_path, url };

// A book's value: a file path or a web address.
struct BookValue {
    BookKind kind = BookKind::exec_path;
    std::string text; // the path, or the address without its "url=" prefix

    // A value text is a web address when its first four characters are "url=" in any letter case;
    // the address is the rest, unchanged. Any other text is a file path, unchanged.
    static BookValue from_text(std::string_view value_text);

    std::optional<std::string> exec_path() const;
    std::optional<std::string> url() const;
    // The text config.ini holds: the path, or "url=" followed by the address.
    std::string value_text() const;

    bool operator==(const BookValue&) const = default;
};

// True when the text begins with "url=" in any letter case.
inline bool starts_with_url_prefix(std::string_view text) {
    if (text.size() < 4) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(text[0]) == 'u' && lower(text[1]) == 'r' && lower(text[2]) == 'l' && text[3] == '=';
}

// One book as stored; the views stay valid until the map changes.
struct BookView {
    std::string_view name;
    BookKind kind;
    std::string_view text;
    BookValue value() const { return {kind, std::string(text)}; }
};

class BooksDict {
public:
    BooksDict() = default;
    BooksDict(const BooksDict&) = delete;
    BooksDict& operator=(const BooksDict&) = delete;

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    bool contains(std::string_view name) const { return find(name) != npos; }
    std::optional<BookValue> get(std::string_view name) const;
    // The book at `position` in catalogue order.
    BookView at(size_t position) const;
    // Whether the book at `position` is `name` with this value (false past the end).
    bool holds_at(size_t position, std::string_view name, BookKind kind, std::string_view text) const {
        if (position >= entries_.size()) return false;
        const Entry& e = entries_[position];
        return e.kind == kind && e.name() == name && e.text() == text;
    }
    std::vector<std::string> names() const;

    // The arguments of insert, assign and erase may be views of the map's own text (a name taken from
    // at() or from going through the map): each call is done with them before it frees stored text.
    // insert frees none; assign and erase may copy the live text into fresh blocks as their last step,
    // after which such views, like every BookView, are stale.

    // Adds the book at the end; false (nothing changed) when the name is already there.
    bool insert(std::string_view name, BookKind kind, std::string_view text);
    bool insert(std::string_view name, const BookValue& value) { return insert(name, value.kind, value.text); }
    // Replaces the value in its place; false when the name is not there.
    bool assign(std::string_view name, const BookValue& value);
    // Removes the book; false when the name is not there.
    bool erase(std::string_view name);
    void clear();
    // Room for `books` books without growing the order or the index.
    void reserve(size_t books);
    // A hint that `name` is looked up soon: starts loading its index slot (a parse of many books
    // would otherwise wait on memory for every book).
    void prefetch(std::string_view name) const;

    class const_iterator {
    public:
        using value_type = BookView;
        using difference_type = std::ptrdiff_t;
        const_iterator() = default;
        const_iterator(const BooksDict* dict, size_t position) : dict_(dict), position_(position) {}
        BookView operator*() const { return dict_->at(position_); }
        const_iterator& operator++() {
            ++position_;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++position_;
            return old;
        }
        bool operator==(const const_iterator& other) const { return position_ == other.position_; }

    private:
        const BooksDict* dict_ = nullptr;
        size_t position_ = 0;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, entries_.size()}; }

private:
    static constexpr size_t npos = static_cast<size_t>(-1);

    struct Entry {
        const char* bytes; // name followed by the value text, in the arena
        uint32_t name_size;
        uint32_t text_size;
        BookKind kind;
        std::string_view name() const { return {bytes, name_size}; }
        std::string_view text() const { return {bytes + name_size, text_size}; }
    };

    // The slot of `name`, or of the free slot where it would go.
    size_t probe(std::string_view name, size_t hash) const;
    size_t find(std::string_view name) const;
    const char* store(std::string_view name, std::string_view text);
    void index_entry(size_t position, size_t hash);
    void rebuild_index(size_t min_slots);
    void drop_bytes(const Entry& entry);
    void compact_arena();

    std::vector<Entry> entries_;
    // Open addressing, linear probing. A slot holds position + 1 in its low half (0: free) and the high
    // half of the name's hash in its high half, so that most probes need not look at the name.
    std::vector<uint64_t> slots_;
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t size;
    };
    // Blocks before current_ are full; clear() keeps them all for the next fill.
    std::vector<Block> blocks_;
    size_t current_ = 0;
    size_t block_used_ = 0;
    size_t dead_bytes_ = 0;
    size_t live_bytes_ = 0;
};

} // namespace catalogue
