#include "platform/single_instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/pipe.h"

namespace ovik::pcsign::platform {

SingleInstance::SingleInstance(std::string_view name) {
    // The runtime folder is checked private to this user, so nobody else can hold or plant the
    // lock file; a world-writable folder fails instead.
    std::string folder = pipeFolder();
    if (folder.empty() || name.empty() || name.find('/') != std::string_view::npos) {
        return;
    }
    std::string path = folder + "/" + std::string(name) + ".lock";
    // Close-on-exec: a program we start must not inherit the lock and keep it after we end.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        state_ = errno == EWOULDBLOCK ? State::HeldElsewhere : State::Failed;
        ::close(fd);
        return;
    }
    handle_ = fd;
    state_ = State::Acquired;
}

SingleInstance::~SingleInstance() {
    if (handle_ != -1) {
        ::close(static_cast<int>(handle_));
    }
}

}  // namespace ovik::pcsign::platform
