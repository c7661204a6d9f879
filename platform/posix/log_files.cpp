/*
 * POSIX side of the log writer: append-only files, the log folder, a lock that lets one process at
 * a time rotate, local time, and a debugger channel. Handles are file descriptors stored as
 * intptr_t, and -1 means none. openForAppend uses O_APPEND, so each write lands at the current end
 * even when several processes write to the same file. FolderLock holds an exclusive flock on a
 * file in the folder for the object's lifetime. The repairPermissions flag has no effect here.
 */
#include "platform/log_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/posix/errno_map.h"

namespace ovik::pcsign::platform::logfiles {
namespace {

void closeHandle(std::intptr_t handle) {
    if (handle != -1) {
        ::close(static_cast<int>(handle));
    }
}

}  // namespace

AppendFile::~AppendFile() {
    closeHandle(handle_);
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
    if (this != &other) {
        // The old descriptor of this object is closed, and the other object's descriptor takes its
        // place.
        closeHandle(std::exchange(handle_, std::exchange(other.handle_, -1)));
    }
    return *this;
}

std::uint32_t AppendFile::append(std::string_view data) {
    // A default-constructed or moved-from file writes nothing.
    if (handle_ == -1) {
        return winerr::kWriteFault;
    }
    // One write only: a second write for the rest could land after another writer's line.
    ssize_t n;
    do {
        n = ::write(static_cast<int>(handle_), data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return winErrorFromErrno(errno);
    }
    // A short write is reported as kWriteFault; the rest is never written, which keeps one line
    // from being split.
    return static_cast<std::size_t>(n) == data.size() ? winerr::kSuccess : winerr::kWriteFault;
}

OpenResult openForAppend(const std::filesystem::path& path, bool /*repairPermissions*/) {
    OpenResult result;
    int fd;
    do {
        // Mode 0600 applies only when the file is created; an existing file keeps its mode.
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        result.error = winErrorFromErrno(errno);
        return result;
    }
    result.file = AppendFile(fd);
    return result;
}

std::uint32_t createLogFolder(const std::filesystem::path& dir) {
    return createPrivateDirectories(dir);
}

FolderLock::FolderLock(const std::filesystem::path& dir) {
    // The name does not start with the log files' prefix, so clean-up never touches it.
    const auto lockPath = dir / ".rotation.lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    int rc;
    // This blocks until any other holder of the lock releases it.
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    // When the file cannot be opened or locked, the object exists but holds no lock, and its
    // destructor does nothing.
    if (rc != 0) {
        ::close(fd);
        return;
    }
    handle_ = fd;
}

FolderLock::~FolderLock() {
    if (handle_ != -1) {
        ::flock(static_cast<int>(handle_), LOCK_UN);
        ::close(static_cast<int>(handle_));
    }
}

// localtime_r fills a local struct rather than the shared buffer of localtime, so concurrent
// callers do not overwrite each other.
std::tm localTime(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

void writeDebuggerOutput(std::string_view /*text*/) {
    // No debugger output channel here; standard output carries the same lines.
}

}  // namespace ovik::pcsign::platform::logfiles
