#pragma once
// errno values in the Win32 numbering of platform/win_error.h.
#include <cerrno>
#include <cstdint>

#include "platform/win_error.h"

namespace ovik::pcsign::platform {

inline std::uint32_t winErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return winerr::kSuccess;
        case ENOENT:
            return winerr::kFileNotFound;
        case ENOTDIR:
        case ELOOP:
            return winerr::kPathNotFound;
        case EMFILE:
        case ENFILE:
            return winerr::kTooManyOpenFiles;
        case EACCES:
        case EPERM:
            return winerr::kAccessDenied;
        case ENOMEM:
            return winerr::kNotEnoughMemory;
        case EROFS:
            return winerr::kWriteProtect;
        case EIO:
            return winerr::kWriteFault;
        case ENOSPC:
        case EDQUOT:
            return winerr::kDiskFull;
        case ENAMETOOLONG:
            return winerr::kBadPathname;
        case EFBIG:
            return winerr::kFileTooLarge;
        default:
            // The application-defined bit of Win32 error numbers keeps an unmapped errno readable.
            return 0x20000000u | static_cast<std::uint32_t>(err);
    }
}

}  // namespace ovik::pcsign::platform
