/*
 * Implements local message pipes over Unix seqpacket sockets in the user's private runtime folder.
 * createPipeServer binds one listening socket per name. SocketServer::accept waits on them, takes
 * the names in turn, and hands each connection from a same-user process to a SocketConnection,
 * which moves whole messages of at most kPipeMessageMax bytes. openPipe is the client side: it
 * connects to the same path and checks that the server runs as the same user. pipeFolder creates
 * and checks the folder every socket path is built in.
 */
#include "platform/pipe.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/paths.h"
#include "platform/posix/unique_fd.h"

namespace ovik::pcsign::platform {
namespace {

void fail(PipeError* error, int code, const char* where) {
    // A null error means the caller wants no details; every failure path still returns its own
    // failure value.
    if (error) {
        error->code = code;
        error->where = where;
    }
}

bool peerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    // Credentials that cannot be read count as another user, so an unknown peer is refused.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        return false;
    }
    // Only the uid is compared: any process of the same user passes.
    return cred.uid == getuid();
}

// Fills addr with FOLDER/NAME; false when the name is unusable or the path does not fit.
bool socketAddress(std::string_view name, sockaddr_un& addr, PipeError* error) {
    // Names must be single path components; a slash, "." or ".." would place the socket outside
    // the folder.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        fail(error, EINVAL, "pipe name");
        return false;
    }
    std::string folder = pipeFolder(error);
    if (folder.empty()) {
        return false;
    }
    std::string path = folder + "/" + std::string(name);
    addr = {};
    addr.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, hence >=: a 108-byte array fits paths of up to
    // 107 characters.
    if (path.size() >= sizeof(addr.sun_path)) {
        fail(error, ENAMETOOLONG, "pipe path");
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// One end of a seqpacket connection, where each read returns exactly one message, never split or
// merged. buffer_ is sized once to kPipeMessageMax and reused for every read.
class SocketConnection final : public PipeConnection {
  public:
    // served: the server's end of a client's connection.
    SocketConnection(UniqueFd fd, bool served)
        : fd_(std::move(fd)), buffer_(kPipeMessageMax), served_(served) {}

    // Closing a socket with messages still unread makes the kernel report "connection reset" to
    // the peer ahead of the reply queued for it. A client that sent more than the one message we
    // serve must still read its reply: it gets the end of the data after the reply, and what it
    // sent meanwhile is discarded first.
    ~SocketConnection() override {
        // Only the server end drains, and not after shutdown(), which has already closed both
        // directions.
        if (!served_ || closed_) {
            return;
        }
        ::shutdown(fd_.get(), SHUT_WR);
        char byte;
        for (int i = 0; i < kMaxDiscarded; ++i) {
            // Each turn dequeues one whole unread message while copying at most one byte, and
            // MSG_DONTWAIT keeps it from blocking when the queue is empty.
            ssize_t n = ::recv(fd_.get(), &byte, 1, MSG_DONTWAIT | MSG_TRUNC);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;  // nothing left, or the client is gone
            }
        }
    }

    PipeReadResult read() override {
        PipeReadResult result;
        // After shutdown() a read reports a disconnect without touching the socket.
        if (closed_) {
            result.status = PipeReadStatus::Disconnected;
            result.errorCode = EPIPE;
            return result;
        }
        // A zero or negative timeout skips the poll, and recvmsg blocks until a message or the end
        // arrives.
        if (timeoutMs_ > 0) {
            pollfd p{fd_.get(), POLLIN, 0};
            int n;
            do {
                // Retried on EINTR with the full timeout each time, so signals can stretch the
                // wait.
                n = ::poll(&p, 1, timeoutMs_);
            } while (n < 0 && errno == EINTR);
            if (n == 0) {
                result.status = PipeReadStatus::TimedOut;
                result.errorCode = ETIMEDOUT;
                return result;
            }
            // A poll error carries errno with the result's default status.
            if (n < 0) {
                result.errorCode = errno;
                return result;
            }
        }
        iovec iov{buffer_.data(), buffer_.size()};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        ssize_t got;
        do {
            // recvmsg is used because msg_flags tells whether the message was longer than the
            // buffer.
            got = ::recvmsg(fd_.get(), &msg, 0);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            result.errorCode = errno;
            // A reset or broken connection is a disconnect; any other error is a failure.
            result.status = (errno == ECONNRESET || errno == EPIPE) ? PipeReadStatus::Disconnected
                                                                    : PipeReadStatus::Failed;
            return result;
        }
        if (msg.msg_flags & MSG_TRUNC) {
            // The kernel already dropped the rest of the message: it must not be served in part.
            result.status = PipeReadStatus::TooLong;
            result.errorCode = EMSGSIZE;
            return result;
        }
        // A zero-byte read is taken as the peer having closed its end.
        if (got == 0) {
            result.status = PipeReadStatus::Disconnected;
            result.errorCode = EPIPE;
            return result;
        }
        result.status = PipeReadStatus::Ok;
        result.message.assign(buffer_.data(), static_cast<std::size_t>(got));
        return result;
    }

    long write(std::string_view message) override {
        if (closed_) {
            return -1;
        }
        ssize_t sent;
        do {
            // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of a SIGPIPE that
            // would end the process.
            sent = ::send(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        // Returns the bytes sent, or -1 on an error or after shutdown().
        return sent < 0 ? -1 : static_cast<long>(sent);
    }

    void setReadTimeout(std::chrono::milliseconds timeout) override {
        // A zero timeout turns the poll in read off again.
        timeoutMs_ = static_cast<int>(timeout.count());
    }

    void shutdown() override {
        // closed_ is set first, so later calls report a disconnect; a read blocked in another
        // thread is woken by the socket shutdown.
        closed_ = true;
        ::shutdown(fd_.get(), SHUT_RDWR);
    }

  private:
    // A client that keeps sending cannot hold the close up for long.
    static constexpr int kMaxDiscarded = 256;

    UniqueFd fd_;
    std::vector<char> buffer_;
    // Only the server end drains unread messages when destroyed.
    const bool served_;
    int timeoutMs_ = 0;
    // Atomic because shutdown() may run on another thread while a read blocks.
    std::atomic<bool> closed_{false};
};

// Listens on one or more sockets and returns one same-user connection per accept call until
// shutdown().
class SocketServer final : public PipeServer {
  public:
    struct Socket {
        UniqueFd fd;
        std::string path;
    };
    explicit SocketServer(std::vector<Socket> sockets) : sockets_(std::move(sockets)) {}
    // The socket files are removed when the server goes; the descriptors close with their
    // UniqueFd.
    ~SocketServer() override {
        for (const Socket& s : sockets_) {
            ::unlink(s.path.c_str());
        }
    }

    std::unique_ptr<PipeConnection> accept() override {
        while (!stopped_) {
            int ready = -1;
            if (sockets_.size() == 1) {
                ready = 0;  // accept blocks by itself and shutdown() wakes it
            } else {
                std::vector<pollfd> fds;
                for (const Socket& s : sockets_) {
                    fds.push_back({s.fd.get(), POLLIN, 0});
                }
                // Waits without a timeout until some socket is ready.
                if (::poll(fds.data(), fds.size(), -1) < 0) {
                    if (errno == EINTR) {
                        continue;
                    }
                    return nullptr;
                }
                // The names take turns, so that clients of one cannot keep those of the other out.
                for (std::size_t i = 0; i < fds.size() && ready < 0; ++i) {
                    // The scan starts at next_: with two sockets and next_ 1, socket 1 is checked
                    // before socket 0.
                    const std::size_t at = (next_ + i) % fds.size();
                    if (fds[at].revents) {
                        ready = static_cast<int>(at);
                    }
                }
                if (ready < 0) {
                    continue;
                }
                // The next scan starts after the socket served now.
                next_ = (static_cast<std::size_t>(ready) + 1) % sockets_.size();
            }
            // SOCK_CLOEXEC keeps the client descriptor out of programs this process starts.
            UniqueFd client(::accept4(sockets_[static_cast<std::size_t>(ready)].fd.get(), nullptr,
                                      nullptr, SOCK_CLOEXEC));
            if (!client) {
                // A signal, or a client that left before being accepted, is no server failure; the
                // loop waits again.
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                // Any other accept error ends accepting with nullptr.
                return nullptr;
            }
            // A connection that arrives while shutdown() runs is closed, not served.
            if (stopped_) {
                return nullptr;
            }
            if (!peerIsSameUser(client.get())) {
                continue;  // another user's process: dropped without a word
            }
            return std::make_unique<SocketConnection>(std::move(client), true);
        }
        return nullptr;
    }

    void shutdown() override {
        stopped_ = true;
        for (const Socket& s : sockets_) {
            ::shutdown(s.fd.get(), SHUT_RDWR);
        }
    }

  private:
    std::vector<Socket> sockets_;
    // Index of the socket the next scan starts at; only accept() uses it.
    std::size_t next_ = 0;
    // Set by shutdown() from another thread and checked on each turn of accept().
    std::atomic<bool> stopped_{false};
};

// Binds the listening socket FOLDER/NAME.
std::optional<SocketServer::Socket> listenOn(std::string_view name, PipeError* error) {
    sockaddr_un addr{};
    if (!socketAddress(name, addr, error)) {
        return std::nullopt;
    }
    {
        // One instance only: a live server keeps the name; a stale socket file is replaced.
        UniqueFd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        // Only a successful connect means a live server; a refused connect or a missing file lets
        // the name be taken over.
        if (probe &&
            ::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            fail(error, EADDRINUSE, "pipe already served");
            if (error) {
                error->failure = PipeFailure::Taken;
            }
            return std::nullopt;
        }
    }
    ::unlink(addr.sun_path);
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        fail(error, errno, "socket");
        return std::nullopt;
    }
    // bind fails on an existing file, which is why the stale one was unlinked before.
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        fail(error, errno, "bind");
        return std::nullopt;
    }
    ::chmod(addr.sun_path, 0600);
    // The backlog of 16 bounds how many connections may wait for accept.
    if (::listen(fd.get(), 16) != 0) {
        fail(error, errno, "listen");
        ::unlink(addr.sun_path);
        return std::nullopt;
    }
    // The path is kept so the server can unlink it when destroyed.
    return SocketServer::Socket{std::move(fd), addr.sun_path};
}

}  // namespace

// Returns the runtime folder, creating it with mode 0700 when absent, or an empty string with
// error set when it cannot be made or is not private.
std::string pipeFolder(PipeError* error) {
    std::filesystem::path dir = paths::runtimeDir();
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at the path fails the directory check
    // below.
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) {
            fail(error, errno, "stat runtime folder");
            return {};
        }
        std::error_code ec;
        // Parents get default permissions and their errors are ignored; only the last folder must
        // be private, and mkdir reports a real failure.
        std::filesystem::create_directories(dir.parent_path(), ec);
        // EEXIST covers another process creating the folder at the same moment; the second lstat
        // checks whatever is there.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            fail(error, errno, "mkdir runtime folder");
            return {};
        }
        if (::lstat(dir.c_str(), &st) != 0) {
            fail(error, errno, "stat runtime folder");
            return {};
        }
    }
    // Anyone who could write here could put a pipe of their own in our place.
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
        fail(error, EACCES, "runtime folder not private");
        return {};
    }
    return dir.string();
}

// Binds every name it can and builds the server from those; each name that fails goes into
// failures with its name set. Returns nullptr only when no name could be bound.
std::unique_ptr<PipeServer> createPipeServer(const std::vector<std::string>& names,
                                             std::vector<PipeError>* failures) {
    std::vector<SocketServer::Socket> sockets;
    for (const std::string& name : names) {
        PipeError error;
        if (auto socket = listenOn(name, &error)) {
            sockets.push_back(std::move(*socket));
        } else if (failures) {
            error.name = name;
            failures->push_back(std::move(error));
        }
    }
    if (sockets.empty()) {
        return nullptr;
    }
    return std::make_unique<SocketServer>(std::move(sockets));
}

// Single-name form: the one failure is copied to error when nothing could be bound.
std::unique_ptr<PipeServer> createPipeServer(std::string_view name, PipeError* error) {
    std::vector<PipeError> failures;
    auto server = createPipeServer(std::vector<std::string>{std::string(name)}, &failures);
    if (!server && error && !failures.empty()) {
        *error = failures.front();
    }
    return server;
}

// One socket serves each name here, so the list holds just the name.
std::vector<std::string> sessionPipeNames(std::string_view name) {
    return {std::string(name)};
}

// Only checks for a socket file at the path; a stale file left by a dead server also counts.
bool pipeExists(std::string_view name) {
    sockaddr_un addr{};
    if (!socketAddress(name, addr, nullptr)) {
        return false;
    }
    struct stat st {};
    return ::lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode);
}

// Both kinds of peer are checked the same way here: the reader service runs as the user.
std::unique_ptr<PipeConnection> openPipe(std::string_view name, PipeError* error,
                                         const PipeOpenOptions&) {
    sockaddr_un addr{};
    if (!socketAddress(name, addr, error)) {
        return nullptr;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd) {
        fail(error, errno, "socket");
        return nullptr;
    }
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        fail(error, err, "connect");
        if (error) {
            error->name = std::string(name);
            // No file or no listener means nobody serves the name; other errors are general
            // failures.
            error->failure =
                (err == ENOENT || err == ECONNREFUSED) ? PipeFailure::Absent : PipeFailure::Failed;
        }
        return nullptr;
    }
    // The server's uid is checked as the server checks its clients', so a socket at this path held
    // by another user is refused.
    if (!peerIsSameUser(fd.get())) {
        fail(error, EPERM, "pipe served by another user");
        if (error) {
            error->name = std::string(name);
            error->failure = PipeFailure::Untrusted;
        }
        return nullptr;
    }
    return std::make_unique<SocketConnection>(std::move(fd), false);
}

}  // namespace ovik::pcsign::platform
