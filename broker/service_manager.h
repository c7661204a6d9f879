#pragma once
// Services by message id: the broker's own map first, then the table of standard services.
#include <cstddef>
#include <cstdint>
#include <map>

#include "broker/channel_host.h"

namespace ovik::pcsign::broker {

// Message id of the standard service that hands the plug-in a channel of its own.
inline constexpr std::uint32_t kGetHandleToPluginChannelId = 3;

class Service {
  public:
    virtual ~Service() = default;
    // Fills `reply` (its id and kind are set already). False is a handler error: the loop ends.
    virtual bool serve(const Message& request, Message& reply, ChannelHost& host) = 0;
};

// A plug-in asks for one channel of its own; one that keeps asking must not make the broker hold
// handles and buffers without end.
inline constexpr std::size_t kMaxPeerChannels = 8;

// The standard service of message id 3. With kMaxPeerChannels handed-out channels open, the
// request is refused plainly: the reply carries no channel, and every channel is served on.
class GetHandleToPluginChannelService final : public Service {
  public:
    bool serve(const Message& request, Message& reply, ChannelHost& host) override;
};

class ServiceManager {
  public:
    // The service stays owned by the caller and must outlive its registration.
    void registerService(std::uint32_t id, Service* service) { map_[id] = service; }
    void unregisterAll() { map_.clear(); }
    // The registered service, else the standard one; null for an id that neither knows.
    Service* find(std::uint32_t id) const;

  private:
    std::map<std::uint32_t, Service*> map_;
};

// Serves messages until the main channel breaks (true) or a channel sends something that is not
// a request of a known service, or a handler fails (false). A handed-out channel that breaks is
// closed and the others are served on.
bool runDispatchLoop(ChannelHost& host, const ServiceManager& services);

}  // namespace ovik::pcsign::broker
