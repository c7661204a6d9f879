#pragma once
// The one way the program writes a system or library error number (Windows, PC/SC, PKCS#11, or
// the Windows code a POSIX failure maps to): "0x" and eight upper-case hexadecimal digits.
#include <cstdint>
#include <cstdio>
#include <string>

namespace ovik::pcsign::platform {

inline std::string formatErrorCode(std::uint32_t code) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

}  // namespace ovik::pcsign::platform
