/*
 * Runs the certificate request for the plug-in's window and always replies with the fixed text;
 * the box appears only when the request returns kRetrieveUnreachable.
 */
#include "broker/services.h"

namespace ovik::pcsign::broker {

bool DisplayMessageService::serve(const Message& request, Message& reply, ChannelHost&) {
    const std::uint64_t* window = request.integer(0);
    if (!window) {
        return false;
    }
    reply.args.emplace_back(std::string(kDisplayMessageReply));
    if (retrieve_(*window) == kRetrieveUnreachable) {
        showBox_(*window, kNoServiceText, kNoServiceCaption);
    }
    return true;
}

}  // namespace ovik::pcsign::broker
