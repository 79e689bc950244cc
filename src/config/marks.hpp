#pragma once
// The bytes of config.ini that the parse has to look at: the line ends (CR, LF), ">", "}" and the two
// quotation marks. Everything else on a line (names, paths, colours) is passed over, so one cursor
// finds every mark of the whole text in one walk instead of each line being searched once per thing
// that is looked for. The walk takes sixteen bytes at a time where the compiler has vector types
// (GCC and Clang), and one byte at a time otherwise and for the last bytes.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace config {

inline constexpr bool is_mark(char c) {
    return c == '\n' || c == '\r' || c == '>' || c == '}' || c == '"' || c == '\'';
}

// Calls fn(position) for every mark among text[from, text.size()), in order, one byte at a time.
template <typename Fn>
void for_each_mark_bytewise(std::string_view text, std::size_t from, Fn&& fn) {
    const char* data = text.data();
    for (std::size_t i = from; i < text.size(); ++i)
        if (is_mark(data[i])) fn(i);
}

#if defined(__GNUC__) && (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
#define VELLUMRY_MARKS_IN_BLOCKS 1
namespace marks_detail {
using Bytes = unsigned char __attribute__((vector_size(16)));

// One bit per byte of text[0, 16): set where a mark is, bit i for byte i.
inline std::uint64_t marks_of_16(const char* text) {
    Bytes b;
    std::memcpy(&b, text, sizeof b);
    auto found = (b == '\n') | (b == '\r') | (b == '>') | (b == '}') | (b == '"') | (b == '\'');
    std::uint64_t halves[2];
    static_assert(sizeof found == sizeof halves);
    std::memcpy(halves, &found, sizeof halves);
    // Each byte of a half is 0 or 0xFF: gather their lowest bits into one byte, byte i to bit i.
    auto gather = [](std::uint64_t half) { return ((half & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56; };
    return gather(halves[0]) | gather(halves[1]) << 8;
}
} // namespace marks_detail
#endif

// Calls fn(position) for every mark of `text`, in order.
template <typename Fn>
void for_each_mark(std::string_view text, Fn&& fn) {
    std::size_t i = 0;
#if defined(VELLUMRY_MARKS_IN_BLOCKS)
    const char* data = text.data();
    const std::size_t size = text.size();
    // Sixty-four bytes at a time: a line of config.ini is about that long.
    for (; i + 64 <= size; i += 64) {
        std::uint64_t bits = marks_detail::marks_of_16(data + i) | marks_detail::marks_of_16(data + i + 16) << 16 |
                             marks_detail::marks_of_16(data + i + 32) << 32 |
                             marks_detail::marks_of_16(data + i + 48) << 48;
        while (bits) {
            fn(i + static_cast<std::size_t>(std::countr_zero(bits)));
            bits &= bits - 1;
        }
    }
#endif
    for_each_mark_bytewise(text, i, fn);
}

} // namespace config
