/*
 * Implements the broker's channels on Windows as overlapped named pipes. Each Channel keeps at
 * most one read pending into its own buffer and feeds the completed bytes to its FrameDecoder.
 * PipeHost::next() drains decoded frames, then waits on every channel's read event plus the stop
 * event through waitPumping, which keeps this thread's window messages dispatched. openPeerChannel
 * builds a new pipe, connects its client end itself and duplicates that end into the plug-in
 * process.
 */
#include "broker/win32/pipe_host.h"

#include "platform/random.h"

#include <algorithm>
#include <cwchar>
#include <vector>

namespace ovik::pcsign::broker {

struct PipeHost::Channel {
    UniqueHandle pipe;
    // Manual-reset: the system sets it when the pending read completes, and ReadFile resets it
    // when a new read begins.
    UniqueHandle readEvent{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    OVERLAPPED read{};
    bool reading = false;
    char buffer[4096];
    FrameDecoder decoder;

    explicit Channel(UniqueHandle p) : pipe(std::move(p)) {}
    ~Channel() {
        // A pending read still writes into buffer and read, so it is cancelled and waited for
        // before the Channel and its memory go away.
        if (reading) {
            ::CancelIoEx(pipe.get(), &read);
            DWORD n = 0;
            ::GetOverlappedResult(pipe.get(), &read, &n, TRUE);
        }
        if (pipe) {
            ::DisconnectNamedPipe(pipe.get());
        }
    }
    // Starts a read unless one is pending; false when the pipe is broken.
    bool startRead() {
        if (reading) {
            return true;
        }
        // No more than the decoder takes: what it could not hold would be lost from the stream.
        const DWORD want = static_cast<DWORD>(std::min(sizeof(buffer), decoder.room()));
        // A decoder with no room takes no more bytes, so the channel is reported broken instead of
        // reading nothing.
        if (want == 0) {
            return false;
        }
        read = OVERLAPPED{};
        read.hEvent = readEvent.get();
        // A read that completes at once still signals readEvent, so finishRead collects it after
        // the wait like any other.
        if (::ReadFile(pipe.get(), buffer, want, nullptr, &read) ||
            ::GetLastError() == ERROR_IO_PENDING) {
            reading = true;
            return true;
        }
        return false;
    }
    // The pending read has completed; false when it failed (the pipe broke).
    bool finishRead() {
        reading = false;
        DWORD n = 0;
        if (!::GetOverlappedResult(pipe.get(), &read, &n, FALSE) || n == 0) {
            return false;
        }
        decoder.feed(std::string_view(buffer, n));
        return true;
    }
};

UniqueHandle createChannelPipe(const std::wstring& name) {
    return UniqueHandle(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096, 4096,
        2000, nullptr));
}

void pumpMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

int waitPumping(const HANDLE* handles, DWORD count) {
    for (;;) {
        DWORD r = ::MsgWaitForMultipleObjects(count, handles, FALSE, INFINITE, QS_ALLINPUT);
        // With count 3, results 0 to 2 name a handle and 3 means a window message arrived, so the
        // queue is pumped and the wait restarts; anything else, such as WAIT_FAILED, gives -1.
        if (r < WAIT_OBJECT_0 + count) {
            return static_cast<int>(r - WAIT_OBJECT_0);
        }
        if (r != WAIT_OBJECT_0 + count) {
            return -1;
        }
        pumpMessages();
    }
}

bool waitForClient(HANDLE pipe, HANDLE stop) {
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event) {
        return false;
    }
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    if (::ConnectNamedPipe(pipe, &ov)) {
        return true;
    }
    DWORD error = ::GetLastError();
    // The client connected between the pipe's creation and this call, as openPeerChannel's own
    // CreateFileW does.
    if (error == ERROR_PIPE_CONNECTED) {
        return true;
    }
    if (error != ERROR_IO_PENDING) {
        return false;
    }
    HANDLE waits[2] = {event.get(), stop};
    int which = waitPumping(waits, 2);
    DWORD n = 0;
    // On stop or a failed wait, the pending connect is cancelled and its completion awaited, since
    // ov and event live on this stack frame.
    if (which != 0) {
        ::CancelIoEx(pipe, &ov);
        ::GetOverlappedResult(pipe, &ov, &n, TRUE);
        return false;
    }
    return ::GetOverlappedResult(pipe, &ov, &n, FALSE) != FALSE;
}

PipeHost::PipeHost(UniqueHandle mainPipe, UniqueHandle plugin, HANDLE stop, std::wstring name)
    : plugin_(std::move(plugin)), stop_(stop), name_(std::move(name)) {
    channels_[kMainChannel] = std::make_unique<Channel>(std::move(mainPipe));
}

PipeHost::~PipeHost() = default;

ChannelHost::Incoming PipeHost::next() {
    for (;;) {
        for (auto& [id, channel] : channels_) {
            FrameDecoder::Result r = channel->decoder.next();
            if (r.outcome == FrameDecoder::Outcome::Message) {
                return {id, Event::Message, std::move(r.message)};
            }
            if (r.outcome == FrameDecoder::Outcome::Malformed) {
                return {id, Event::Malformed, {}};
            }
        }
        std::vector<HANDLE> waits;
        std::vector<ChannelId> ids;
        for (auto& [id, channel] : channels_) {
            // Every channel needs a read pending before the wait; one that cannot start a read is
            // reported broken.
            if (!channel->startRead()) {
                return {id, Event::Broken, {}};
            }
            waits.push_back(channel->readEvent.get());
            ids.push_back(id);
        }
        // stop_ goes last, so its index equals ids.size(): with two channels, waits holds three
        // handles and which == 2 is stop.
        waits.push_back(stop_);
        int which = waitPumping(waits.data(), static_cast<DWORD>(waits.size()));
        if (which < 0 || which == static_cast<int>(ids.size())) {
            return {kMainChannel, Event::Broken, {}};
        }
        ChannelId id = ids[static_cast<std::size_t>(which)];
        if (!channels_.at(id)->finishRead()) {
            return {id, Event::Broken, {}};
        }
    }
}

bool PipeHost::send(ChannelId channel, const Message& message) {
    auto it = channels_.find(channel);
    std::string frame = encodeFrame(message);
    if (it == channels_.end() || frame.empty()) {
        return false;
    }
    UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    HANDLE pipe = it->second->pipe.get();
    DWORD n = 0;
    if (!::WriteFile(pipe, frame.data(), static_cast<DWORD>(frame.size()), nullptr, &ov) &&
        ::GetLastError() != ERROR_IO_PENDING) {
        return false;
    }
    // The pipe's buffer takes a reply at once unless the plug-in stopped reading.
    return ::GetOverlappedResult(pipe, &ov, &n, TRUE) && n == frame.size();
}

std::optional<ChannelArg> PipeHost::openPeerChannel() {
    // A fresh, unguessable name; the broker opens the client end itself at once and hands that
    // to the plug-in, so nobody else can take the new pipe.
    wchar_t suffix[32];
    // Two random 32-bit values give 16 hex digits which, with the dot, make 17 characters, within
    // the 32 the buffer holds.
    swprintf(suffix, 32, L".%08x%08x", platform::secureRandom32(), platform::secureRandom32());
    std::wstring name = name_ + suffix;
    UniqueHandle server = createChannelPipe(name);
    if (!server) {
        return std::nullopt;
    }
    UniqueHandle client(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    // The client is already connected, so waitForClient returns through ERROR_PIPE_CONNECTED
    // without waiting.
    if (!client || !waitForClient(server.get(), stop_)) {
        return std::nullopt;
    }
    // The end handed over is ours: nobody came between the creation and the open.
    ULONG connected = 0;
    if (!::GetNamedPipeClientProcessId(server.get(), &connected) ||
        connected != ::GetCurrentProcessId()) {
        return std::nullopt;
    }
    HANDLE inParent = nullptr;
    // inParent is a handle value in the plug-in's process and means nothing here; the local client
    // handle closes when client leaves scope, which leaves the plug-in's copy as the only client
    // end.
    if (!::DuplicateHandle(::GetCurrentProcess(), client.get(), plugin_.get(), &inParent, 0, FALSE,
                           DUPLICATE_SAME_ACCESS)) {
        return std::nullopt;
    }
    channels_[nextId_++] = std::make_unique<Channel>(std::move(server));
    return ChannelArg{reinterpret_cast<std::uintptr_t>(inParent)};
}

void PipeHost::close(ChannelId channel) {
    channels_.erase(channel);
}

}  // namespace ovik::pcsign::broker
