#pragma once
#include <map>
#include <memory>
#include <vector>

#include "broker/channel_host.h"
#include "broker/posix/framed_socket.h"

namespace ovik::pcsign::broker {

// The channels of one broker on Linux, waited on together with poll(); `stopFd` readable ends
// the main channel as if it had broken.
class SocketHost final : public ChannelHost {
  public:
    SocketHost(UniqueFd mainChannel, int stopFd);

    Incoming next() override;
    bool send(ChannelId channel, const Message& message) override;
    std::optional<ChannelArg> openPeerChannel() override;
    void close(ChannelId channel) override;
    std::size_t peerChannels() const override { return channels_.size() - 1; }

  private:
    std::map<ChannelId, std::unique_ptr<FramedSocket>> channels_;
    std::vector<UniqueFd> peerEnds_;  // opened, not yet handed over
    int stopFd_;
    ChannelId nextId_ = kMainChannel + 1;
};

}  // namespace ovik::pcsign::broker
