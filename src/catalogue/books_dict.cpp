/*
 * Keeps books in insertion order with a hash index from name to position. entries_ holds the
 * order, slots_ is an open-addressing table over it, and the characters of names and texts lie in
 * an arena of blocks that the entries point into. Lookups go through probe; insert, assign and
 * erase keep the three in step, and compact_arena rewrites the arena when enough of it is dead.
 */
#include "catalogue/books_dict.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace catalogue {
namespace {

constexpr size_t arena_block = 64 * 1024;

size_t hash_of(std::string_view s) { return std::hash<std::string_view>{}(s); }

// The upper half of the hash shares a slot with the position, so that probe compares names only
// when these 32 bits agree.
uint64_t tag_of(size_t hash) { return static_cast<uint64_t>(hash) & 0xFFFFFFFF00000000ull; }

} // namespace

BookValue BookValue::from_text(std::string_view value_text) {
    if (starts_with_url_prefix(value_text)) return {BookKind::url, std::string(value_text.substr(4))};
    return {BookKind::exec_path, std::string(value_text)};
}

std::optional<std::string> BookValue::exec_path() const {
    if (kind == BookKind::exec_path) return text;
    return std::nullopt;
}

std::optional<std::string> BookValue::url() const {
    if (kind == BookKind::url) return text;
    return std::nullopt;
}

std::string BookValue::value_text() const { return kind == BookKind::url ? "url=" + text : text; }


// Returns the slot that holds the name, or the free one where it belongs. The table must not be
// empty, its size must be a power of two for the mask to work, and a free slot must remain or the
// search for an absent name would never end.
size_t BooksDict::probe(std::string_view name, size_t hash) const {
    size_t mask = slots_.size() - 1;
    uint64_t tag = tag_of(hash);
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        uint64_t slot = slots_[i];
        if (slot == 0) return i;
        if ((slot & 0xFFFFFFFF00000000ull) == tag && entries_[(slot & 0xFFFFFFFFu) - 1].name() == name) return i;
    }
}

size_t BooksDict::find(std::string_view name) const {
    if (slots_.empty()) return npos;
    uint64_t slot = slots_[probe(name, hash_of(name))];
    return slot == 0 ? npos : static_cast<size_t>((slot & 0xFFFFFFFFu) - 1);
}

std::optional<BookValue> BooksDict::get(std::string_view name) const {
    size_t position = find(name);
    if (position == npos) return std::nullopt;
    return at(position).value();
}

BookView BooksDict::at(size_t position) const {
    const Entry& e = entries_.at(position);
    return {e.name(), e.kind, e.text()};
}

std::vector<std::string> BooksDict::names() const {
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const Entry& e : entries_) out.emplace_back(e.name());
    return out;
}

// Name and text go side by side into one block, never split. After clear() the old blocks are
// filled again in turn; when the next is too small, a new one is put in front of it. A 70000-byte
// pair gets a block of exactly that size.
const char* BooksDict::store(std::string_view name, std::string_view text) {
    size_t need = name.size() + text.size();
    if (blocks_.empty() || blocks_[current_].size - block_used_ < need) {
        size_t next = blocks_.empty() ? 0 : current_ + 1;
        if (next == blocks_.size() || blocks_[next].size < need) {
            size_t size = need > arena_block ? need : arena_block;
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(next),
                           Block{std::make_unique_for_overwrite<char[]>(size), size});
        }
        current_ = next;
        block_used_ = 0;
    }
    char* at = blocks_[current_].bytes.get() + block_used_;
    if (!name.empty()) std::memcpy(at, name.data(), name.size());
    if (!text.empty()) std::memcpy(at + name.size(), text.data(), text.size());
    block_used_ += need;
    live_bytes_ += need;
    return at;
}

void BooksDict::index_entry(size_t position, size_t hash) {
    size_t mask = slots_.size() - 1;
    size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    // Positions are stored plus one, as zero marks a free slot: the third book, at position 2, is
    // stored as 3.
    slots_[i] = tag_of(hash) | (position + 1);
}

void BooksDict::rebuild_index(size_t min_slots) {
    size_t n = 16;
    while (n < min_slots) n *= 2;
    slots_.assign(n, 0);
    for (size_t p = 0; p < entries_.size(); ++p) index_entry(p, hash_of(entries_[p].name()));
}

void BooksDict::prefetch(std::string_view name) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash_of(name) & (slots_.size() - 1)]);
}

void BooksDict::reserve(size_t books) {
    entries_.reserve(books);
    if (slots_.size() < books * 2) rebuild_index(books * 2);
}

bool BooksDict::insert(std::string_view name, BookKind kind, std::string_view text) {
    if (name.size() > UINT32_MAX || text.size() > UINT32_MAX || entries_.size() >= UINT32_MAX - 1)
        throw std::length_error("book too large for the catalogue");
    // Keep the index at most half full.
    if ((entries_.size() + 1) * 2 > slots_.size()) rebuild_index((entries_.size() + 1) * 2);
    // Looked up after any rebuild, which would make an earlier slot number stale. With 16 slots,
    // the ninth book makes them 32.
    size_t hash = hash_of(name);
    size_t slot = probe(name, hash);
    if (slots_[slot] != 0) return false;
    entries_.push_back({store(name, text), static_cast<uint32_t>(name.size()), static_cast<uint32_t>(text.size()), kind});
    slots_[slot] = tag_of(hash) | entries_.size();
    return true;
}

void BooksDict::drop_bytes(const Entry& entry) {
    size_t n = size_t{entry.name_size} + entry.text_size;
    live_bytes_ -= n;
    dead_bytes_ += n;
}

bool BooksDict::assign(std::string_view name, const BookValue& value) {
    size_t position = find(name);
    if (position == npos) return false;
    if (value.text.size() > UINT32_MAX) throw std::length_error("book too large for the catalogue");
    Entry& e = entries_[position];
    drop_bytes(e);
    // The name is copied again because both parts share one piece of the arena; the book's
    // position and index slot stay as they are.
    e.bytes = store(name, value.text);
    e.text_size = static_cast<uint32_t>(value.text.size());
    e.kind = value.kind;
    compact_arena();
    return true;
}

// Rebuilding at the same size also closes the gap in the probe chains, so slots need no deleted
// mark.
bool BooksDict::erase(std::string_view name) {
    size_t position = find(name);
    if (position == npos) return false;
    drop_bytes(entries_[position]);
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(position));
    // Later books moved down by one: index them again.
    rebuild_index(slots_.size());
    compact_arena();
    return true;
}

void BooksDict::clear() {
    // Everything keeps its room: a parse refills the catalogue at once.
    entries_.clear();
    std::fill(slots_.begin(), slots_.end(), 0);
    current_ = block_used_ = dead_bytes_ = live_bytes_ = 0;
}

// Nothing happens until the dead bytes reach both 64 KiB and the live bytes: 80 KiB dead beside
// 100 KiB live is left alone. Pointers into the arena taken before a copy don't survive it.
void BooksDict::compact_arena() {
    // Copy the live text into fresh blocks once more of the arena is dead than alive.
    if (dead_bytes_ < arena_block || dead_bytes_ < live_bytes_) return;
    // The entries still point into these blocks, so they must live until the last copy is made.
    std::vector<Block> old;
    old.swap(blocks_);
    current_ = block_used_ = dead_bytes_ = live_bytes_ = 0;
    for (Entry& e : entries_) e.bytes = store(e.name(), e.text());
}

} // namespace catalogue
