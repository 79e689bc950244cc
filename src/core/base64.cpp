/*
 * Converts between bytes and base64 text, three bytes to four characters of six bits each. Both
 * directions collect the bits of a group in one unsigned number and cut it up again by shifting,
 * then treat a short last group separately. Decoding reverses the alphabet through value_of.
 */
#include "core/base64.hpp"

#include "core/error.hpp"

namespace core {
namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The result is the character's index in `alphabet`, or -1 for a character not in it. "=" gives -1
// too, which is why base64_decode tests for it first.
int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    // Going through unsigned char keeps a byte of 0x80 or more from becoming negative and filling
    // the higher bits of the group.
    auto at = [&](size_t k) { return static_cast<unsigned>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        // "Man" is 0x4D616E, which cuts into 19, 22, 5 and 46: "TWFu".
        unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    // The missing bytes count as zero bits: "M" gives 19 and 16, so "TQ==", and "Ma" below gives
    // "TWE=".
    if (rest == 1) {
        unsigned v = at(i) << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned acc = 0;
    int count = 0;   // data characters in the current group
    int padding = 0; // "=" seen after the data of the last group
    for (char c : text) {
        if (c == '=') {
            // Padding can only follow two or three data characters, so "=" at the start or after a
            // full group is refused.
            if (count < 2) throw Error("Incorrect padding", "binascii.Error");
            ++padding;
            continue;
        }
        int v = value_of(c);
        if (v < 0) continue; // outside the alphabet: skipped
        if (padding > 0) throw Error("Excess data after padding", "binascii.Error");
        acc = (acc << 6) | static_cast<unsigned>(v);
        if (++count == 4) {
            out += static_cast<char>((acc >> 16) & 0xFF);
            out += static_cast<char>((acc >> 8) & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            count = 0;
        }
    }
    if (count == 0 && padding == 0) return out;
    if (count == 1)
        throw Error("Invalid base64-encoded string: number of data characters cannot be 1 more than a multiple of 4",
                    "binascii.Error");
    // Also refuses too many signs: "TQ===" has 2 + 3.
    if (count + padding != 4) throw Error("Incorrect padding", "binascii.Error");
    if (count == 2) {
        // Two characters hold 12 bits, of which the upper 8 are the byte: for "TQ==", 1232 >> 4 is
        // 77, "M". Three hold 18 bits, and the lowest 2 are dropped.
        out += static_cast<char>((acc >> 4) & 0xFF);
    } else if (count == 3) {
        out += static_cast<char>((acc >> 10) & 0xFF);
        out += static_cast<char>((acc >> 2) & 0xFF);
    }
    return out;
}

} // namespace core
