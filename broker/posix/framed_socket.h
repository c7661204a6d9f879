#pragma once
// One end of a broker channel on Linux: a connected Unix stream socket carrying frames, with
// descriptors passed beside them (SCM_RIGHTS).
#include <deque>
#include <optional>
#include <vector>

#include "broker/channel_format.h"
#include "platform/posix/unique_fd.h"

namespace ovik::pcsign::broker {

using platform::UniqueFd;

class FramedSocket {
  public:
    explicit FramedSocket(UniqueFd fd) : fd_(std::move(fd)) {}
    int fd() const { return fd_.get(); }

    // Sends the whole frame; `attach` go with its first byte, one per channel argument.
    bool send(const Message& message, const std::vector<int>& attach = {});

    enum class Read { Data, Closed, Failed };
    // One receive of whatever has arrived (blocks when nothing has).
    Read readSome();
    FrameDecoder::Result next() { return decoder_.next(); }
    // Descriptors received so far, in order.
    std::optional<UniqueFd> takeDescriptor();
    void dropDescriptors() { fds_.clear(); }

  private:
    UniqueFd fd_;
    FrameDecoder decoder_;
    std::deque<UniqueFd> fds_;
};

}  // namespace ovik::pcsign::broker
