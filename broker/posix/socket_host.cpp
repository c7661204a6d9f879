/*
 * Waits with one poll() call on the main socket, on every handed-out socket and on a stop
 * descriptor, and turns what arrives into dispatch events. next() first drains whole frames
 * already buffered in any channel and polls only when none is left. openPeerChannel() makes a
 * socket pair whose far end waits in peerEnds_ until send() attaches it to the next reply that
 * announces channels.
 */
#include "broker/posix/socket_host.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace ovik::pcsign::broker {

SocketHost::SocketHost(UniqueFd mainChannel, int stopFd) : stopFd_(stopFd) {
    channels_[kMainChannel] = std::make_unique<FramedSocket>(std::move(mainChannel));
}

ChannelHost::Incoming SocketHost::next() {
    for (;;) {
        // Whole frames already received come first, one at a time.
        for (auto& [id, channel] : channels_) {
            // Buffered frames are drained before polling because poll() reports only new bytes, so
            // a frame already buffered would otherwise wait until the peer sent more.
            FrameDecoder::Result r = channel->next();
            if (r.outcome == FrameDecoder::Outcome::Message) {
                return {id, Event::Message, std::move(r.message)};
            }
            if (r.outcome == FrameDecoder::Outcome::Malformed) {
                return {id, Event::Malformed, {}};
            }
        }
        // Slot 0 is the stop descriptor, paired with kMainChannel in ids so that fds and ids share
        // indexes; with two handed-out channels, fds holds four entries.
        std::vector<pollfd> fds{{stopFd_, POLLIN, 0}};
        std::vector<ChannelId> ids{kMainChannel};
        for (auto& [id, channel] : channels_) {
            fds.push_back({channel->fd(), POLLIN, 0});
            ids.push_back(id);
        }
        int n = ::poll(fds.data(), fds.size(), -1);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return {kMainChannel, Event::Broken, {}};
        }
        // Any event on the stop descriptor, readable or hung up, ends the session as if the main
        // channel broke.
        if (fds[0].revents) {
            return {kMainChannel, Event::Broken, {}};
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!fds[i].revents) {
                continue;
            }
            FramedSocket& channel = *channels_.at(ids[i]);
            FramedSocket::Read read = channel.readSome();
            // The plug-in has nothing to hand the broker: descriptors from it are closed.
            channel.dropDescriptors();
            // Data only moves bytes into the channel's decoder, and the outer loop then decodes
            // them; anything else, end of stream included, breaks that one channel.
            if (read != FramedSocket::Read::Data) {
                return {ids[i], Event::Broken, {}};
            }
        }
    }
}

bool SocketHost::send(ChannelId channel, const Message& message) {
    auto it = channels_.find(channel);
    std::size_t count = message.channelCount();
    // A reply that announces more channels than are waiting to be handed over is not sent.
    if (it == channels_.end() || count > peerEnds_.size()) {
        return false;
    }
    std::vector<int> attach;
    for (std::size_t i = 0; i < count; ++i) {
        attach.push_back(peerEnds_[i].get());
    }
    bool sent = it->second->send(message, attach);
    // Once sent the plug-in holds its own copies; unsent, the channels are useless anyway.
    peerEnds_.erase(peerEnds_.begin(), peerEnds_.begin() + static_cast<long>(count));
    return sent;
}

std::optional<ChannelArg> SocketHost::openPeerChannel() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return std::nullopt;
    }
    channels_[nextId_++] = std::make_unique<FramedSocket>(UniqueFd(pair[0]));
    peerEnds_.emplace_back(pair[1]);
    return ChannelArg{0};
}

void SocketHost::close(ChannelId channel) {
    channels_.erase(channel);
}

}  // namespace ovik::pcsign::broker
