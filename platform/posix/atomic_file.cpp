/*
 * Creates folders open only to this user and replaces a file so that readers find either the old
 * contents or all of the new. writeFileAtomically first makes the target's folder with
 * createPrivateDirectories, then writes a hidden temporary file beside the target, flushes it to
 * disk and renames it over the target. Every failure comes back as a Win32-numbered code through
 * winErrorFromErrno.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/posix/errno_map.h"
#include "platform/posix/unique_fd.h"

namespace ovik::pcsign::platform {

std::uint32_t createPrivateDirectories(const std::filesystem::path& dir) {
    if (dir.empty()) {
        return winerr::kBadPathname;
    }
    std::error_code ec;
    // An existing folder is taken as it is; its permissions are not checked or changed.
    if (std::filesystem::is_directory(dir, ec)) {
        return winerr::kSuccess;
    }
    // The parent of "/" is "/" itself, so this check ends the recursion at the root.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto err = createPrivateDirectories(dir.parent_path()); err != winerr::kSuccess) {
            return err;
        }
    }
    // EEXIST is accepted because another process may create the folder between the check and
    // mkdir; the check below still rejects a file of that name with kPathNotFound.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return winErrorFromErrno(errno);
    }
    return std::filesystem::is_directory(dir, ec) ? winerr::kSuccess : winerr::kPathNotFound;
}

std::uint32_t writeFileAtomically(const std::filesystem::path& path, std::string_view data) {
    const auto dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    if (auto err = createPrivateDirectories(dir); err != winerr::kSuccess) {
        return err;
    }
    // The temporary name is "dir/.NAME.XXXXXX". It sits in the target's own folder, so the rename
    // stays on one file system. Its leading dot keeps store listings from taking it for an entry.
    std::string tmpl = dir.string();
    tmpl += "/.";
    tmpl += path.filename().string();
    tmpl += ".XXXXXX";
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));  // created 0600
    if (!fd) {
        return winErrorFromErrno(errno);
    }
    // Each failure after mkostemp deletes the temporary file, so none are left behind.
    auto fail = [&](int err) {
        ::unlink(tmpl.c_str());
        return winErrorFromErrno(err);
    };
    const char* p = data.data();
    std::size_t left = data.size();
    // write may accept fewer bytes than asked, so the loop continues from where the last call
    // stopped and retries on EINTR.
    while (left > 0) {
        ssize_t n = ::write(fd.get(), p, left);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errno);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must be on disk before the rename, or a crash could leave the new name on an empty
    // file.
    if (::fsync(fd.get()) != 0) {
        return fail(errno);
    }
    if (::close(fd.release()) != 0) {
        return fail(errno);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        return fail(errno);
    }
    // The rename itself must survive a crash too.
    if (UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dirFd) {
        ::fsync(dirFd.get());
    }
    return winerr::kSuccess;
}

}  // namespace ovik::pcsign::platform
