/*
 * Encodes and decodes standard Base64 with "+", "/" and "=" padding. The encoder always pads to
 * whole groups of four. One decoder skips white space and stops quietly at padding or a stray
 * character. The strict decoder throws std::invalid_argument on any stray character, misplaced
 * padding or an incomplete group.
 */
#include "ipc/base64.h"

#include <array>
#include <cstdint>
#include <stdexcept>

namespace ovik::pcsign {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps each byte to its 6-bit value, or -1 when it is not in the alphabet, which both decoders use
// to find padding and stray characters.
constexpr std::array<std::int8_t, 256> makeReverse() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}
constexpr auto kReverse = makeReverse();

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Exact output size: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16 |
                          static_cast<std::uint8_t>(bytes[i + 1]) << 8 |
                          static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three characters and "=".
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (rest == 2) {
            v |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        }
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        const std::int8_t v = kReverse[static_cast<unsigned char>(c)];
        if (v < 0) {
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                continue;  // common tools wrap Base64 at 64 or 76 columns
            }
            break;  // "=" or a stray character ends the input
        }
        // acc keeps growing and its high bits shift out of the 32; only the low 14 bits are ever
        // read, since bits stays below 8 after each byte is taken.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        // Four characters give 24 bits, three bytes; bits left under 8 at the end are padding bits
        // and are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::string base64DecodeStrict(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    std::size_t symbols = 0;  // alphabet characters and padding, white space not counted
    std::size_t padding = 0;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            continue;  // common tools wrap Base64 at 64 or 76 columns
        }
        if (c == '=') {
            // Padding fills the last group only, after two or three characters of it ("xx==",
            // "xxx="); that it is the last group, and whole, is checked below.
            if (symbols % 4 < 2) {
                throw std::invalid_argument("Base64 padding out of place");
            }
            ++padding;
            ++symbols;
            continue;
        }
        const std::int8_t v = kReverse[static_cast<unsigned char>(c)];
        // Any alphabet character after padding throws.
        if (v < 0 || padding > 0) {
            throw std::invalid_argument(v < 0 ? "not a Base64 character"
                                              : "Base64 text goes on after its padding");
        }
        ++symbols;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    // "xx=" has three symbols and throws; empty or all-white-space input returns an empty string.
    if (symbols % 4 != 0) {
        throw std::invalid_argument("Base64 text is not whole groups of four");
    }
    return out;
}

}  // namespace ovik::pcsign
