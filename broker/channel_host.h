#pragma once
// What the receive-and-dispatch loop needs from the platform: the channels it serves, their
// incoming messages one at a time, replies, and new channels handed to the plug-in.
#include <cstddef>
#include <optional>

#include "broker/channel_format.h"

namespace ovik::pcsign::broker {

using ChannelId = int;
// The channel the plug-in opened by name when it started the broker.
inline constexpr ChannelId kMainChannel = 0;

class ChannelHost {
  public:
    enum class Event {
        Message,    // a whole message arrived on `channel`
        Broken,     // `channel` was closed or failed (for the main channel also: stop requested)
        Malformed,  // `channel` sent bytes that are not a frame of the channel format
    };
    struct Incoming {
        ChannelId channel = kMainChannel;
        Event event = Event::Broken;
        Message message;
    };

    virtual ~ChannelHost() = default;
    // Blocks until something happens on one of the channels. On Windows the wait also
    // dispatches this thread's window messages.
    virtual Incoming next() = 0;
    virtual bool send(ChannelId channel, const Message& message) = 0;
    // Opens a new channel whose other end goes to the plug-in with the next message sent that
    // carries the returned argument; from then on it is served like the main channel.
    virtual std::optional<ChannelArg> openPeerChannel() = 0;
    // Stops serving a channel and closes this end.
    virtual void close(ChannelId channel) = 0;
    // How many handed-out channels are being served (the main channel not counted).
    virtual std::size_t peerChannels() const = 0;
};

}  // namespace ovik::pcsign::broker
