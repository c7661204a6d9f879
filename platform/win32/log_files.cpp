/*
 * The Windows side of the shared log files: append-only handles that write each record in one
 * call, opening a log with a fixed security descriptor for new files and optional repair of an
 * existing file's ACL, a lock on a file in the folder that makes rotations of all processes and
 * users take turns, and helpers for local time and debugger output. Handles are kept as intptr_t,
 * with -1 for none.
 */
#include "platform/log_files.h"

#include <windows.h>

#include <memory>
#include <string>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/win32/log_security.h"
#include "platform/win_error.h"

namespace ovik::pcsign::platform::logfiles {
namespace {

using win32::LocalPtr;
using win32::logFileDescriptor;

// -1 is the "no handle" value that every member here uses.
void closeHandle(std::intptr_t handle) {
    if (handle != -1) {
        ::CloseHandle(reinterpret_cast<HANDLE>(handle));
    }
}

}  // namespace

AppendFile::~AppendFile() {
    closeHandle(handle_);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        // Takes the other's handle, leaves the other at -1, and closes the handle held until now.
        closeHandle(std::exchange(handle_, std::exchange(other.handle_, -1)));
    }
    return *this;
}

std::uint32_t AppendFile::append(std::string_view data) {
    if (handle_ == -1) {
        // A failed open left no handle; writing to it is reported as a write fault.
        return winerr::kWriteFault;
    }
    // One write only: with append-only access it lands whole at the end of the file.
    DWORD written = 0;
    if (!::WriteFile(reinterpret_cast<HANDLE>(handle_), data.data(),
                     static_cast<DWORD>(data.size()), &written, nullptr)) {
        return static_cast<std::uint32_t>(::GetLastError());
    }
    // A short write is reported as kWriteFault, since the rest of the record is lost.
    return written == data.size() ? winerr::kSuccess : winerr::kWriteFault;
}

OpenResult openForAppend(const std::filesystem::path& path, bool repairPermissions) {
    OpenResult result;
    DWORD error = 0;
    LocalPtr sd = logFileDescriptor(&error);
    // Without the descriptor no file is created at all; permissionsFailed tells the caller why.
    if (!sd) {
        result.error = error;
        result.permissionsFailed = true;
        return result;
    }
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
    // The descriptor applies only when the file is created.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        result.error = ::GetLastError();
        return result;
    }
    // After OPEN_ALWAYS succeeds, the last error tells whether the file was already there; it has
    // to be read before any other call.
    bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    result.file = AppendFile(reinterpret_cast<std::intptr_t>(h));
    // Only an existing file can lack the Users entry, since a new one got the descriptor; a failed
    // repair still returns the open file.
    if (repairPermissions && existed) {
        result.repairError = win32::grantUsersAccess(path);
    }
    return result;
}

std::uint32_t createLogFolder(const std::filesystem::path& dir) {
    return createPrivateDirectories(dir);
}

FolderLock::FolderLock(const std::filesystem::path& dir) {
    // The name does not start with the log files' prefix, so clean-up never touches it. Read
    // access is enough to lock, and every user may read it: any user's program can rotate.
    DWORD error = 0;
    LocalPtr sd = logFileDescriptor(&error);
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd.get(), FALSE};
    HANDLE h = ::CreateFileW((dir / L".rotation.lock").c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             sd ? &sa : nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return;
    }
    OVERLAPPED ov{};
    // One byte at offset 0 is locked; without LOCKFILE_FAIL_IMMEDIATELY the call waits until the
    // other holder lets go. On failure handle_ stays -1 and the destructor does nothing.
    if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &ov)) {
        ::CloseHandle(h);
        return;
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

FolderLock::~FolderLock() {
    if (handle_ != -1) {
        OVERLAPPED ov{};
        ::UnlockFileEx(reinterpret_cast<HANDLE>(handle_), 0, 1, 0, &ov);
        ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

std::tm localTime(std::time_t t) {
    std::tm tm{};
    ::localtime_s(&tm, &t);
    return tm;
}

void writeDebuggerOutput(std::string_view text) {
    // A copy gives the null terminator that OutputDebugStringA needs and a string_view may lack.
    std::string copy(text);
    ::OutputDebugStringA(copy.c_str());
}

}  // namespace ovik::pcsign::platform::logfiles
