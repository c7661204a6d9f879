/*
 * Creates, serves and connects the Unix stream sockets behind broker channels. channelSocketPath
 * turns a channel name into a path in the pipe folder. ChannelListener::create binds a socket
 * there, accept() waits for one connection from the same user, and close() removes the name.
 * connectChannel is the connecting side. Both sides check the peer's user id with SO_PEERCRED.
 */
#include "broker/posix/channel_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/pipe.h"

namespace ovik::pcsign::broker {
namespace {

bool sameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    // Compares the peer's uid, as the kernel recorded it for the socket, with this process's real
    // uid.
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
}

bool address(std::string_view name, sockaddr_un& addr) {
    auto path = channelSocketPath(name);
    if (!path) {
        return false;
    }
    addr = {};
    addr.sun_family = AF_UNIX;
    // Copies the terminating NUL too; channelSocketPath has already left room for it.
    std::memcpy(addr.sun_path, path->c_str(), path->size() + 1);
    return true;
}

}  // namespace

std::optional<std::string> channelSocketPath(std::string_view name) {
    // The name comes from the command line: it must stay a single entry of the folder.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        return std::nullopt;
    }
    std::string folder = platform::pipeFolder();
    if (folder.empty()) {
        return std::nullopt;
    }
    std::string path = folder + "/" + std::string(name);
    // sun_path must hold the path and its NUL, hence >=.
    if (path.size() >= sizeof(sockaddr_un::sun_path)) {
        return std::nullopt;
    }
    return path;
}

std::unique_ptr<ChannelListener> ChannelListener::create(std::string_view name) {
    sockaddr_un addr{};
    if (!address(name, addr)) {
        return nullptr;
    }
    struct stat st {};
    // lstat does not follow a symbolic link, so a link under the name counts as a non-socket and
    // is refused.
    if (::lstat(addr.sun_path, &st) == 0) {
        // Only a dead socket is replaced; a live one (scrivo's own pipes share this folder) or
        // any other file keeps its name and the broker does not start.
        if (!S_ISSOCK(st.st_mode)) {
            return nullptr;
        }
        UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!probe) {
            return nullptr;
        }
        // A refused connection means no process listens any more, so only then is the stale socket
        // removed; a successful connect or any other error leaves it in place.
        if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 ||
            errno != ECONNREFUSED) {
            return nullptr;
        }
        ::unlink(addr.sun_path);
    } else if (errno != ENOENT) {
        // Any error other than a missing name stops start-up.
        return nullptr;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return nullptr;
    }
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        return nullptr;
    }
    std::string path = addr.sun_path;
    // Access is narrowed to the owner before listening, and the name is removed again if either
    // step fails.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd.get(), 4) != 0) {
        ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<ChannelListener>(new ChannelListener(std::move(fd), std::move(path)));
}

UniqueFd ChannelListener::accept(int stopFd) {
    while (fd_) {
        pollfd p[2] = {{fd_.get(), POLLIN, 0}, {stopFd, POLLIN, 0}};
        int n = ::poll(p, 2, -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {};
        }
        // The stop descriptor is checked first, so a stop request wins over a waiting client.
        if (p[1].revents) {
            return {};
        }
        UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            // Transient accept failures are retried instead of ending the wait.
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) {
                continue;
            }
            return {};
        }
        // A client of another user is closed when `client` goes out of scope, and the loop waits
        // for the next one.
        if (sameUser(client.get())) {
            return client;
        }
    }
    return {};
}

void ChannelListener::close() {
    // Does nothing once the listener is closed, so the destructor after an explicit close() does
    // not unlink the name again.
    if (fd_) {
        ::unlink(path_.c_str());
        fd_.reset();
    }
}

UniqueFd connectChannel(std::string_view name) {
    sockaddr_un addr{};
    if (!address(name, addr)) {
        return {};
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        return {};
    }
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    // The server's user is checked as well, so a socket of another user under the name is not
    // used.
    if (rc != 0 || !sameUser(fd.get())) {
        return {};
    }
    return fd;
}

}  // namespace ovik::pcsign::broker
