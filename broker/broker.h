#pragma once
// scrivoBroker: started by the PDF reader's sandboxed signing plug-in, it serves the plug-in's
// channel and asks scrivo for the certificate on its behalf.
#include <string_view>

#include "broker/services.h"

namespace ovik::pcsign::broker {

struct BrokerServices {
    DisplayMessageService::Retrieve retrieve;
    DisplayMessageService::ShowBox showBox;
};

// The whole program after the command line has been read: 0 when the parent process or the
// channel ended, 1 when start-up or the wait failed.
int runBroker(std::string_view commandLine, const BrokerServices& services);

// A box with an OK button over the given native window (0: no owner); returns once it is closed.
void showMessageBox(std::uint64_t window, const std::string& text, const std::string& caption);

}  // namespace ovik::pcsign::broker
