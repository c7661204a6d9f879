/*
 * Sends and receives broker frames over a connected Unix socket, passing descriptors as SCM_RIGHTS
 * ancillary data. send() loops until the whole frame is written. readSome() performs one recvmsg,
 * keeps any descriptors in arrival order for takeDescriptor(), and feeds the bytes to the
 * FrameDecoder, whose messages next() returns.
 */
#include "broker/posix/framed_socket.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ovik::pcsign::broker {

namespace {
// Upper bound on descriptors per send or receive; it also sizes both control buffers.
constexpr std::size_t kMaxPassed = 8;
}

bool FramedSocket::send(const Message& message, const std::vector<int>& attach) {
    std::string frame = encodeFrame(message);
    if (frame.empty() || attach.size() > kMaxPassed) {
        return false;
    }
    std::size_t done = 0;
    while (done < frame.size()) {
        iovec iov{frame.data() + done, frame.size() - done};
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassed)]{};
        // Descriptors ride only on the first successful sendmsg. If that call is interrupted, done
        // is still 0 and they are attached again; later partial sends carry plain bytes only.
        if (done == 0 && !attach.empty()) {
            msg.msg_control = control;
            // The control length covers just the descriptors attached, not the whole buffer.
            msg.msg_controllen = CMSG_SPACE(sizeof(int) * attach.size());
            cmsghdr* c = CMSG_FIRSTHDR(&msg);
            c->cmsg_level = SOL_SOCKET;
            c->cmsg_type = SCM_RIGHTS;
            c->cmsg_len = CMSG_LEN(sizeof(int) * attach.size());
            std::memcpy(CMSG_DATA(c), attach.data(), sizeof(int) * attach.size());
        }
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        ssize_t n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

FramedSocket::Read FramedSocket::readSome() {
    char buffer[4096];
    // No more than the decoder takes: what it could not hold would be lost from the stream.
    const std::size_t want = std::min(sizeof(buffer), decoder_.room());
    // This is zero when the decoder is malformed, or when it holds a whole frame that next() has
    // not yet returned.
    if (want == 0) {
        return Read::Failed;
    }
    iovec iov{buffer, want};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxPassed)];
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    ssize_t n;
    do {
        // MSG_CMSG_CLOEXEC marks received descriptors close-on-exec.
        n = ::recvmsg(fd_.get(), &msg, MSG_CMSG_CLOEXEC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        return (errno == ECONNRESET || errno == EPIPE) ? Read::Closed : Read::Failed;
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // The payload length divided by the size of an int gives the number of descriptors in
            // this header.
            std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd;
                std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
                // From here on, each received descriptor is owned by a UniqueFd in fds_, even when
                // this read later reports failure.
                fds_.emplace_back(fd);
            }
        }
    }
    if (msg.msg_flags & MSG_CTRUNC) {
        // Descriptors were lost on the way: the channel arguments no longer match them.
        return Read::Failed;
    }
    if (n == 0) {
        return Read::Closed;
    }
    // `want` never exceeds room(), so feed() takes every byte and its return value needs no check.
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
    return Read::Data;
}

std::optional<UniqueFd> FramedSocket::takeDescriptor() {
    if (fds_.empty()) {
        return std::nullopt;
    }
    UniqueFd fd = std::move(fds_.front());
    fds_.pop_front();
    return fd;
}

}  // namespace ovik::pcsign::broker
