/*
 * Converts between UTF-8 and UTF-16 with the Win32 code-page functions, each by a sizing call and
 * then a fill of a buffer of exactly that length. widen and narrow return empty on empty or
 * unconvertible input; narrowStrict rejects invalid characters and reports why.
 */
#include "platform/win32/wide.h"

namespace ovik::pcsign::platform::win32 {

std::wstring widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    // Lengths are passed explicitly, so no terminator is counted and the result holds no trailing
    // null.
    int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) {
        return {};
    }
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string narrow(std::wstring_view utf16) {
    if (utf16.empty()) {
        return {};
    }
    int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr,
                                  0, nullptr, nullptr);
    if (n <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

std::optional<std::string> narrowStrict(std::wstring_view utf16, std::string* failure) {
    const int length = static_cast<int>(utf16.size());
    int n = ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, nullptr, 0,
                                  nullptr, nullptr);
    // Empty input also lands here with n = 0, reporting "Invalid size from WideCharToMultiByte:
    // 0".
    if (n <= 0) {
        if (failure) {
            *failure = "Invalid size from WideCharToMultiByte: " + std::to_string(n);
        }
        return std::nullopt;
    }
    std::string out(static_cast<std::size_t>(n), '\0');
    // A second pass that writes a different count than the sizing pass counts as failure.
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, utf16.data(), length, out.data(), n,
                              nullptr, nullptr) != n) {
        if (failure) {
            *failure = "WideCharToMultiByte conversion failed";
        }
        return std::nullopt;
    }
    return out;
}

}  // namespace ovik::pcsign::platform::win32
