/*
 * Maps request ids to services and runs the loop that reads events from a ChannelHost, answers
 * each request on the channel it came from and decides when the session ends.
 */
#include "broker/service_manager.h"

namespace ovik::pcsign::broker {

bool GetHandleToPluginChannelService::serve(const Message&, Message& reply, ChannelHost& host) {
    // At the cap the reply goes out with no argument instead of failing, so the loop keeps
    // serving; with 8 handed-out channels open, a ninth request gets an empty reply.
    if (host.peerChannels() >= kMaxPeerChannels) {
        return true;
    }
    auto channel = host.openPeerChannel();
    if (!channel) {
        return false;
    }
    reply.args.emplace_back(*channel);
    return true;
}

Service* ServiceManager::find(std::uint32_t id) const {
    if (auto it = map_.find(id); it != map_.end()) {
        return it->second;
    }
    // Registered services come first, so registering id 3 replaces the standard one.
    static GetHandleToPluginChannelService standardHandleService;
    if (id == kGetHandleToPluginChannelId) {
        return &standardHandleService;
    }
    return nullptr;
}

bool runDispatchLoop(ChannelHost& host, const ServiceManager& services) {
    for (;;) {
        ChannelHost::Incoming in = host.next();
        if (in.event == ChannelHost::Event::Broken) {
            if (in.channel == kMainChannel) {
                return true;
            }
            host.close(in.channel);
            continue;
        }
        // Garbage, a reply where a request belongs or an id nobody serves: the peer does not
        // speak this channel's language, so nothing it sends next can be trusted either.
        if (in.event == ChannelHost::Event::Malformed || in.message.kind != Kind::Request) {
            return false;
        }
        Service* service = services.find(in.message.id);
        if (!service) {
            return false;
        }
        Message reply;
        reply.id = in.message.id;
        reply.kind = Kind::Reply;
        if (!service->serve(in.message, reply, host)) {
            return false;
        }
        // A reply that cannot be sent on a handed-out channel drops only that channel.
        if (!host.send(in.channel, reply)) {
            if (in.channel == kMainChannel) {
                return true;
            }
            host.close(in.channel);
        }
    }
}

}  // namespace ovik::pcsign::broker
