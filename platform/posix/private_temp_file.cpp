#include "platform/private_temp_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/pipe.h"
#include "platform/posix/unique_fd.h"

namespace ovik::pcsign::platform {
namespace {

[[noreturn]] void fail(int err, const char* where) {
    throw std::system_error(err, std::generic_category(), where);
}

}  // namespace

std::filesystem::path privateTempDir() {
    // The pipes' folder is already the one place that is checked to be the user's alone.
    PipeError error;
    std::string dir = pipeFolder(&error);
    if (dir.empty()) {
        fail(error.code ? error.code : EACCES, "private temporary folder");
    }
    return dir;
}

void createExclusiveFile(const std::filesystem::path& path, std::string_view data) {
    // O_EXCL with O_CREAT also refuses a symbolic link at the name, dangling or not.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) {
        fail(errno, "create temporary file");
    }
    // The mode above is filtered by the umask; a stricter one is fine, a wider one is not.
    if (::fchmod(fd.get(), 0600) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        fail(err, "chmod temporary file");
    }
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd.get(), p, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::unlink(path.c_str());
            fail(err, "write temporary file");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0) {
        const int err = errno;
        ::unlink(path.c_str());
        fail(err, "close temporary file");
    }
}

}  // namespace ovik::pcsign::platform
