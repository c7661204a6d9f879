#pragma once
// What both sides of the broker do the same way around their own events, waits and channels.
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "broker/broker.h"
#include "broker/channel_host.h"
#include "broker/command_line.h"

namespace ovik::pcsign::broker {

// The command line, read once the run's events exist; nullopt ends the run with 1: an event could
// not be made, the line is not the broker's, it names no parent, or its channel name is not one a
// plug-in gives (isPluginChannelName).
std::optional<CommandLine> readStartUp(bool eventsMade, std::string_view commandLine);

// Starts the channel thread; false when the system has no thread to give.
template <class... Args>
bool startChannelThread(std::thread& thread, Args&&... args) {
    try {
        thread = std::thread(std::forward<Args>(args)...);
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// One plug-in's session once it has connected: the broker's services registered, `ready` told,
// the dispatch loop run on `host` until the main channel ends, the services dropped again.
void serveSession(ChannelHost& host, const BrokerServices& services,
                  const std::function<void()>& ready);

}  // namespace ovik::pcsign::broker
