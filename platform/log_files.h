#pragma once
// The file operations of the diagnostic log: a file opened for one append and closed again, a
// lock that serialises rotation between processes, the local time of the timestamps, and the
// debugger output.
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string_view>

namespace ovik::pcsign::platform::logfiles {

struct OpenResult;

// A log file opened for appending only. Each write lands at the end of the file in one piece,
// so writers in several threads or processes never interleave inside a line.
class AppendFile {
  public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(AppendFile&& other) noexcept;
    AppendFile& operator=(AppendFile&& other) noexcept;
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    explicit operator bool() const { return handle_ != -1; }

    // Appends data with one write. Returns 0, the Win32 error number of the failure, or
    // winerr::kWriteFault when fewer bytes were written than given.
    std::uint32_t append(std::string_view data);

  private:
    friend OpenResult openForAppend(const std::filesystem::path&, bool);
    explicit AppendFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;  // file descriptor, or HANDLE on Windows
};

struct OpenResult {
    AppendFile file;                 // empty when the open failed
    std::uint32_t error = 0;         // Win32 error number of the failure
    bool permissionsFailed = false;  // the failure came from preparing the file's permissions
    // Win32 error number of a failed permission repair of an existing file; the file is usable.
    std::uint32_t repairError = 0;
};

// Opens path for appending and creates it when absent: readable and writable by the user only on
// POSIX, the log's fixed access-control list on Windows. With repairPermissions, an existing file
// gets the Users group's access back where the system has such a thing (Windows).
OpenResult openForAppend(const std::filesystem::path& path, bool repairPermissions);

// Creates the log folder and its missing parents: private to the user on POSIX, inherited
// permissions on Windows. Returns 0 or a Win32 error number.
std::uint32_t createLogFolder(const std::filesystem::path& dir);

// An exclusive lock shared by every process that writes into one log folder; released when the
// object goes. Holds nothing when the lock file cannot be opened (the caller carries on).
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool held() const { return handle_ != -1; }

  private:
    std::intptr_t handle_ = -1;
};

// The local calendar time of t.
std::tm localTime(std::time_t t);

// Sends text to the debugger output of the system; nothing where there is no such thing.
void writeDebuggerOutput(std::string_view text);

}  // namespace ovik::pcsign::platform::logfiles
