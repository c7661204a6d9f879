#pragma once
// Whether a program file carries a valid signature made with one expected signing certificate.
// Windows: the file's Authenticode signature (WinVerifyTrust), then the SHA-1 thumbprint of the
// signer certificate in its embedded PKCS #7 data. Linux: a detached CMS signature beside the
// file, "<file>.p7s" (DER), over the file's bytes, whose signer certificate has the expected
// SHA-1 thumbprint; the pinned thumbprint is the trust decision.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovik::pcsign::platform {

using Thumbprint = std::array<std::uint8_t, 20>;

// Parses 40 hexadecimal digits (blanks and colons between pairs allowed); nullopt otherwise.
inline std::optional<Thumbprint> parseThumbprint(std::string_view hex) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    Thumbprint out{};
    std::size_t n = 0;
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == ':') {
            if (high >= 0)
                return std::nullopt;  // a separator inside a pair
            continue;
        }
        int d = digit(c);
        if (d < 0 || n == out.size())
            return std::nullopt;
        if (high < 0) {
            high = d;
        } else {
            out[n++] = static_cast<std::uint8_t>(high * 16 + d);
            high = -1;
        }
    }
    if (n != out.size() || high >= 0)
        return std::nullopt;
    return out;
}

// What identifies the content of a file without reading it: on Windows last-write time, volume
// serial number, size and file index; on Linux device, inode, size and modification time of the
// file and of its signature file. Equal identities mean an unchanged file.
struct FileIdentity {
    std::array<std::uint64_t, 10> parts{};
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the file at path; nullopt when it cannot be opened or read, or is a folder.
std::optional<FileIdentity> fileIdentity(const std::string& path);

// The full (costly) check: a valid signature whose signer certificate has the expected
// thumbprint.
bool isSignedBy(const std::string& path, const Thumbprint& expected);

}  // namespace ovik::pcsign::platform
