/*
 * Checks the broker's start-up command line and runs one plug-in session on a channel host, with
 * the broker's services living on the stack for its length.
 */
#include "broker/session.h"

#include "broker/service_manager.h"
#include "broker/services.h"

namespace ovik::pcsign::broker {

std::optional<CommandLine> readStartUp(bool eventsMade, std::string_view commandLine) {
    if (!eventsMade) {
        return std::nullopt;
    }
    auto args = parseCommandLine(commandLine);
    if (!args || args->parentPid == 0 || !isPluginChannelName(args->channelName)) {
        return std::nullopt;
    }
    return args;
}

void serveSession(ChannelHost& host, const BrokerServices& services,
                  const std::function<void()>& ready) {
    ServiceManager manager;
    GetHandleToPluginChannelService handleService;
    DisplayMessageService displayService(services.retrieve, services.showBox);
    manager.registerService(kGetHandleToPluginChannelId, &handleService);
    manager.registerService(kDisplayMessageId, &displayService);
    // ready is told only once both services are registered, before the first request is read.
    ready();
    runDispatchLoop(host, manager);
    manager.unregisterAll();
}

}  // namespace ovik::pcsign::broker
