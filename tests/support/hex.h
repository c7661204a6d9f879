#pragma once
// Bytes as hexadecimal text and back, as the peers' command lines carry hashes and signatures.
// Header-only: the end-to-end programs link OpenSSL but not the support library.
#include <string>

namespace ovik::pcsign::testsupport {

inline std::string toHex(const std::string& bytes, bool upper = false) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    out.reserve(2 * bytes.size());
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Pairs of hexadecimal digits (either case); a trailing odd digit is ignored.
inline std::string fromHex(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return out;
}

}  // namespace ovik::pcsign::testsupport
