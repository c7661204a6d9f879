#pragma once
// Whole-file replacement that a crash can never leave half written.
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace ovik::pcsign::platform {

// Writes data to a temporary file beside path, flushes it to disk and renames it over path.
// Missing parent folders are created (private to the user on POSIX) and the file is readable by
// the user only. Returns 0 or a Win32 error number (platform/win_error.h); on failure the old
// file is untouched.
std::uint32_t writeFileAtomically(const std::filesystem::path& path, std::string_view data);

// Creates a folder and its missing parents; new folders are private to the user on POSIX and
// inherit their permissions on Windows. Returns 0 or a Win32 error number.
std::uint32_t createPrivateDirectories(const std::filesystem::path& dir);

}  // namespace ovik::pcsign::platform
