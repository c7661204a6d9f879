#include "broker/command_line.h"

namespace ovik::pcsign::broker {

std::optional<CommandLine> parseCommandLine(std::string_view line) {
    constexpr std::string_view ipc = " --ipc=";
    constexpr std::string_view proc = " --proc=";
    auto i = line.find(ipc);
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    auto nameStart = i + ipc.size();
    auto p = line.find(proc, nameStart);
    if (p == std::string_view::npos) {
        return std::nullopt;
    }
    CommandLine out;
    out.channelName = std::string(line.substr(nameStart, p - nameStart));
    std::string_view pid = line.substr(p + proc.size());
    while (!pid.empty() && (pid.back() == ' ' || pid.back() == '\t')) {
        pid.remove_suffix(1);
    }
    if (pid.empty() || pid.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : pid) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFu) {
        return std::nullopt;
    }
    out.parentPid = static_cast<std::uint32_t>(value);
    return out;
}

}  // namespace ovik::pcsign::broker
