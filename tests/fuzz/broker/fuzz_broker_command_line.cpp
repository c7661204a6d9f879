// The broker's command line as the sandboxed plug-in's host writes it, whatever it holds: the
// parse never reads past the text, and what it accepts, written again in the canonical form,
// parses to the same channel name and parent process.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "broker/command_line.h"

using namespace ovik::pcsign::broker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string line(reinterpret_cast<const char*>(data), size);
    const auto parsed = parseCommandLine(line);
    if (!parsed) {
        return 0;
    }
    const std::string canonical =
        " --ipc=" + parsed->channelName + " --proc=" + std::to_string(parsed->parentPid);
    const auto again = parseCommandLine(canonical);
    if (!again || again->channelName != parsed->channelName ||
        again->parentPid != parsed->parentPid) {
        std::abort();
    }
    return 0;
}
