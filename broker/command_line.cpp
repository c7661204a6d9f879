/*
 * Reads the broker's start-up options out of the whole command line and checks channel names
 * before they are used. parseCommandLine finds the first " --ipc=" and takes everything up to the
 * next " --proc=" as the name, spaces included. It takes the rest, less trailing blanks, as the
 * parent's decimal process id. isPluginChannelName applies the character rules and refuses names
 * that begin with a reserved pipe name.
 */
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
    // Only trailing spaces and tabs are dropped; anything else after the id makes it invalid.
    while (!pid.empty() && (pid.back() == ' ' || pid.back() == '\t')) {
        pid.remove_suffix(1);
    }
    // Ten digits cannot overflow 64 bits (at most 9999999999), so the range is checked once
    // afterwards: "4294967296" passes here and is refused below.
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

namespace ovik::pcsign::broker {
namespace {

bool alnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Pipe names are compared without regard to letter case on Windows.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        // Only `s` is lowered, so each reserved prefix must be written in lowercase.
        if (lower(s[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool isPluginChannelName(std::string_view name) {
    if (name.empty() || name.size() > kMaxChannelName || !alnum(name.front())) {
        return false;
    }
    for (char c : name) {
        if (!alnum(c) && c != '-' && c != '_' && c != '.') {
            return false;
        }
    }
    // scrivo's application pipe under both of its names, and the reader's two pipes.
    for (std::string_view reserved : {"scrivoapp", "ovik_vreader_pipe"}) {
        // This is a prefix match, so "ScrivoApp2" is refused as well as "scrivoapp".
        if (startsWithNoCase(name, reserved)) {
            return false;
        }
    }
    return true;
}

}  // namespace ovik::pcsign::broker
