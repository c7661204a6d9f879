#pragma once
// The broker's channels on Windows: byte-stream named pipes read with overlapped I/O, all waited
// on together with MsgWaitForMultipleObjects so that this thread's window messages keep flowing
// while it waits.
#include <map>
#include <memory>
#include <string>

#include "broker/channel_host.h"
#include "platform/win32/wide.h"

namespace ovik::pcsign::broker {

using platform::win32::UniqueHandle;

// The broker's pipe: duplex, overlapped, first instance, byte stream, local clients only, one
// instance, 4096-byte buffers, 2000 ms default time-out, default security.
UniqueHandle createChannelPipe(const std::wstring& name);

// Dispatches the thread's pending window messages.
void pumpMessages();

// Waits for one of `handles` (stop last) while dispatching window messages; the index of the
// signalled handle, or -1 when the wait failed.
int waitPumping(const HANDLE* handles, DWORD count);

// Connects the pipe's client; true also when it connected before the call. False when it
// failed or `stop` was set.
bool waitForClient(HANDLE pipe, HANDLE stop);

class PipeHost final : public ChannelHost {
  public:
    // `plugin` (with duplicate-handle access), the main pipe's client, receives the client ends of
    // handed-out channels; no other process ever does.
    PipeHost(UniqueHandle mainPipe, UniqueHandle plugin, HANDLE stop, std::wstring name);
    ~PipeHost() override;

    Incoming next() override;
    bool send(ChannelId channel, const Message& message) override;
    std::optional<ChannelArg> openPeerChannel() override;
    void close(ChannelId channel) override;
    std::size_t peerChannels() const override { return channels_.size() - 1; }

  private:
    struct Channel;
    std::map<ChannelId, std::unique_ptr<Channel>> channels_;
    UniqueHandle plugin_;
    HANDLE stop_;
    std::wstring name_;
    ChannelId nextId_ = kMainChannel + 1;
};

}  // namespace ovik::pcsign::broker
