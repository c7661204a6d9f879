#pragma once
// The broker's command line: " --ipc=" NAME " --proc=" PARENT-PID, anywhere in the whole line.
#include <cstddef>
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

// Whether a channel name has the shape of the plug-in's own channel: 1 to kMaxChannelName letters,
// digits, '-', '_' and '.', starting with a letter or digit, and no name (in any letter case) of
// scrivo's pipes or of the virtual reader service's, whose owners would lose them to the broker
// whenever they are not running.
inline constexpr std::size_t kMaxChannelName = 128;
bool isPluginChannelName(std::string_view name);

}  // namespace ovik::pcsign::broker
