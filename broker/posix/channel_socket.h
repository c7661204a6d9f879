#pragma once
// Where a broker channel lives on Linux: a Unix stream socket named by the channel in the user's
// private runtime folder (the folder of scrivo's pipes), reachable by processes of this user only.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix/unique_fd.h"

namespace ovik::pcsign::broker {

using platform::UniqueFd;

// FOLDER/NAME; nullopt when the name cannot be a file name of its own, the path does not fit a
// socket address, or the folder is not private to this user.
std::optional<std::string> channelSocketPath(std::string_view name);

// The broker's side before the plug-in has come: bound and listening, one client at most.
class ChannelListener {
  public:
    // Fails when the name is unusable or taken by a live socket (of any kind).
    static std::unique_ptr<ChannelListener> create(std::string_view name);
    ~ChannelListener() { close(); }

    // Waits for a client of this user; other users' clients are turned away. Returns an empty
    // descriptor on failure or when `stopFd` becomes readable.
    UniqueFd accept(int stopFd);
    // Removes the name: no second client can come.
    void close();

  private:
    ChannelListener(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {}
    UniqueFd fd_;
    std::string path_;
};

// The plug-in's side: connects to the channel NAME; empty when nobody of this user serves it.
UniqueFd connectChannel(std::string_view name);

}  // namespace ovik::pcsign::broker
