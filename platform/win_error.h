#pragma once
// Error numbers in the Win32 numbering. The platform layer reports failures with them on every
// system, so that messages built from them ("Access denied", "0x00000005") read the same
// whichever implementation produced them.
#include <cstdint>

namespace ovik::pcsign::platform::winerr {

inline constexpr std::uint32_t kSuccess = 0;
inline constexpr std::uint32_t kFileNotFound = 2;
inline constexpr std::uint32_t kPathNotFound = 3;
inline constexpr std::uint32_t kTooManyOpenFiles = 4;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kNotEnoughMemory = 8;
inline constexpr std::uint32_t kInvalidData = 13;
inline constexpr std::uint32_t kWriteProtect = 19;
inline constexpr std::uint32_t kWriteFault = 29;
inline constexpr std::uint32_t kReadFault = 30;
inline constexpr std::uint32_t kSharingViolation = 32;
inline constexpr std::uint32_t kDiskFull = 112;
inline constexpr std::uint32_t kBadPathname = 161;
inline constexpr std::uint32_t kFileTooLarge = 223;
inline constexpr std::uint32_t kCantOpen = 1011;
inline constexpr std::uint32_t kUnsupportedType = 1630;

}  // namespace ovik::pcsign::platform::winerr
