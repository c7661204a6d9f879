#pragma once
// The broker's command line: " --ipc=" NAME " --proc=" PARENT-PID, anywhere in the whole line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovik::pcsign::broker {

struct CommandLine {
    std::string channelName;  // may be empty; creating the channel then fails
    std::uint32_t parentPid = 0;
};

// Nullopt when " --ipc=" is missing, " --proc=" does not follow it, or the process id is not a
// decimal number.
std::optional<CommandLine> parseCommandLine(std::string_view line);

}  // namespace ovik::pcsign::broker
