#pragma once
// The access-control pieces of the shared log folder: the fixed descriptor of new log files and
// the Users entry merged into the ACL of an existing one.
#include <windows.h>

#include <filesystem>
#include <memory>

#include "platform/win32/wide.h"

namespace ovik::pcsign::platform::win32 {

using LocalPtr = std::unique_ptr<void, LocalFreeDeleter>;

// Generic read, write and execute plus delete: what the Users group gets on every log file.
inline constexpr DWORD kLogUsersAccess = 0x1301BF;

// The security descriptor of new log files, from its SDDL text; null with *error on failure.
LocalPtr logFileDescriptor(DWORD* error);

// A copy of `existing` (may be null) with one explicit, non-inherited entry granting the
// built-in Users group kLogUsersAccess. Returns 0 or the system error.
DWORD mergeUsersAccess(PACL existing, LocalPtr& merged);

// Reads the file's DACL, merges the Users entry and writes it back. Returns 0 or the system
// error; access denied when the file belongs to someone who does not let us change it.
DWORD grantUsersAccess(const std::filesystem::path& path);

}  // namespace ovik::pcsign::platform::win32
