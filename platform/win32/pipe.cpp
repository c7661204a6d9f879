#include "platform/pipe.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/win32/user_sid.h"
#include "platform/win32/wide.h"

// Message-mode named pipes. Handles are opened overlapped only so that a blocked connect or read
// can be woken by shutdown() or a read time limit; every operation still behaves as a blocking
// call for the caller.
namespace ovik::pcsign::platform {
namespace {

using win32::UniqueHandle;

constexpr DWORD kBufferSize = static_cast<DWORD>(kPipeMessageMax);

void fail(PipeError* error, DWORD code, const char* where) {
    if (error) {
        error->code = static_cast<int>(code);
        error->where = where;
    }
}

bool validName(std::string_view name) {
    return !name.empty() && name.find('\\') == std::string_view::npos &&
           name.size() < 240;  // the whole path must stay under 256 characters
}

std::wstring pipePath(std::string_view name) {
    return L"\\\\.\\pipe\\" + win32::widen(name);
}

// Waits for an overlapped operation on `h`; a set `stop` event or an elapsed `timeoutMs` cancels
// it. Returns the system error of the operation (0 on success), WAIT_TIMEOUT when the time limit
// passed, or ERROR_OPERATION_ABORTED when stopped.
DWORD finishOverlapped(HANDLE h, OVERLAPPED& ov, HANDLE stop, DWORD timeoutMs, DWORD& transferred) {
    HANDLE waits[2] = {ov.hEvent, stop};
    DWORD w =
        ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, timeoutMs ? timeoutMs : INFINITE);
    if (w != WAIT_OBJECT_0) {
        ::CancelIoEx(h, &ov);
    }
    // After a cancel this waits for the operation to end; it may still have completed in between,
    // and then its result counts (a message must not be lost to a time limit).
    if (::GetOverlappedResult(h, &ov, &transferred, TRUE)) {
        return 0;
    }
    DWORD err = ::GetLastError();
    if (err == ERROR_OPERATION_ABORTED) {
        return w == WAIT_TIMEOUT ? WAIT_TIMEOUT : ERROR_OPERATION_ABORTED;
    }
    return err;
}

// How long a reply may wait for a client that does not read it, when the connection has no read
// time limit of its own.
constexpr DWORD kDefaultReplyWaitMs = 30000;

DWORD WINAPI flushThread(LPVOID pipe) {
    ::FlushFileBuffers(static_cast<HANDLE>(pipe));
    return 0;
}

// Waits until the client has read what was written to the instance, for at most limitMs.
// FlushFileBuffers alone has no time limit, and a client that never reads would hold the single
// instance for good; disconnecting the instance ends a pending flush (the unread reply is lost,
// as it would be with a client that went away).
void flushWithin(HANDLE pipe, DWORD limitMs) {
    UniqueHandle thread(::CreateThread(nullptr, 0, flushThread, pipe, 0, nullptr));
    if (!thread) {
        return;  // without a thread the flush could not be bounded: the reply may be lost
    }
    if (::WaitForSingleObject(thread.get(), limitMs) == WAIT_OBJECT_0) {
        return;
    }
    ::DisconnectNamedPipe(pipe);
    ::CancelSynchronousIo(thread.get());
    ::WaitForSingleObject(thread.get(), INFINITE);
}

class NamedPipeConnection;

// The state a server shares with its current connection: the single pipe instance.
struct ServerPipe {
    UniqueHandle pipe;
    UniqueHandle stop;  // manual-reset; set by PipeServer::shutdown
    std::mutex mutex;   // guards `connected` and `generation`; never held across blocking I/O
    bool connected = false;
    unsigned generation = 0;  // bumped on each disconnect so a stale connection cannot act
    // How long the current client's last reply may wait to be read (guarded by mutex).
    DWORD replyWaitMs = kDefaultReplyWaitMs;
};

class NamedPipeConnection final : public PipeConnection {
  public:
    // A client end: owns its handle.
    explicit NamedPipeConnection(UniqueHandle own) : owned_(std::move(own)), handle_(owned_.get()) {
        init();
    }
    // A server end: borrows the server's instance for one client.
    NamedPipeConnection(std::shared_ptr<ServerPipe> server, unsigned generation)
        : server_(std::move(server)), handle_(server_->pipe.get()), generation_(generation) {
        init();
    }

    ~NamedPipeConnection() override {
        if (!server_) {
            return;
        }
        std::lock_guard lock(server_->mutex);
        if (server_->connected && server_->generation == generation_) {
            // Let the client read the last reply before the instance is reset for the next one.
            if (!closed_) {
                flushWithin(handle_, server_->replyWaitMs);
            }
            ::DisconnectNamedPipe(handle_);
            server_->connected = false;
            ++server_->generation;
        }
    }

    PipeReadResult read() override {
        PipeReadResult result;
        if (closed_ || stale()) {
            result.status = PipeReadStatus::Disconnected;
            result.errorCode = ERROR_BROKEN_PIPE;
            return result;
        }
        DWORD got = 0;
        DWORD err = readOnce(buffer_.data(), kBufferSize, timeoutMs_, got);
        if (err == 0) {
            result.status = PipeReadStatus::Ok;
            result.message.assign(buffer_.data(), got);
            return result;
        }
        result.errorCode = static_cast<int>(err);
        switch (err) {
            case ERROR_MORE_DATA:
                // The rest of the message is read and dropped: it is never served in part, and
                // the next read starts at the next message as with the Linux pipes.
                do {
                    err = readOnce(buffer_.data(), kBufferSize, 0, got);
                } while (err == ERROR_MORE_DATA);
                result.status = PipeReadStatus::TooLong;
                result.errorCode = ERROR_MORE_DATA;
                break;
            case WAIT_TIMEOUT:
                result.status = PipeReadStatus::TimedOut;
                break;
            case ERROR_BROKEN_PIPE:
            case ERROR_PIPE_NOT_CONNECTED:
            case ERROR_NO_DATA:
            case ERROR_OPERATION_ABORTED:
                result.status = PipeReadStatus::Disconnected;
                break;
            default:
                result.status = PipeReadStatus::Failed;
        }
        return result;
    }

    long write(std::string_view message) override {
        if (closed_ || stale()) {
            return -1;
        }
        OVERLAPPED ov{};
        ov.hEvent = writeEvent_.get();
        DWORD written = 0;
        DWORD err = 0;
        if (!::WriteFile(handle_, message.data(), static_cast<DWORD>(message.size()), &written,
                         &ov)) {
            err = ::GetLastError();
            if (err == ERROR_IO_PENDING) {
                // A reply larger than the pipe's buffer waits for the client to read; on a
                // server's end a client that does not read gives up the pipe after the limit.
                err = finishOverlapped(handle_, ov, stop_.get(), replyWaitMs(), written);
            }
        } else {
            ::GetOverlappedResult(handle_, &ov, &written, FALSE);
        }
        return err == 0 ? static_cast<long>(written) : -1;
    }

    void setReadTimeout(std::chrono::milliseconds timeout) override {
        timeoutMs_ = static_cast<DWORD>(timeout.count());
        if (server_) {
            // A client may take as long to read its reply as it may take to send its request.
            std::lock_guard lock(server_->mutex);
            server_->replyWaitMs = timeoutMs_ ? timeoutMs_ : kDefaultReplyWaitMs;
        }
    }

    void shutdown() override {
        closed_ = true;
        ::SetEvent(stop_.get());
    }

  private:
    void init() {
        buffer_.resize(kPipeMessageMax);
        readEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        writeEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        stop_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    }

    DWORD replyWaitMs() {
        if (!server_) {
            return 0;
        }
        std::lock_guard lock(server_->mutex);
        return server_->replyWaitMs;
    }

    bool stale() {
        if (!server_) {
            return false;
        }
        std::lock_guard lock(server_->mutex);
        return !server_->connected || server_->generation != generation_;
    }

    DWORD readOnce(char* into, DWORD size, DWORD timeoutMs, DWORD& got) {
        OVERLAPPED ov{};
        ov.hEvent = readEvent_.get();
        got = 0;
        if (::ReadFile(handle_, into, size, &got, &ov)) {
            ::GetOverlappedResult(handle_, &ov, &got, FALSE);
            return 0;
        }
        DWORD err = ::GetLastError();
        if (err != ERROR_IO_PENDING) {
            return err;
        }
        return finishOverlapped(handle_, ov, stop_.get(), timeoutMs, got);
    }

    std::shared_ptr<ServerPipe> server_;
    UniqueHandle owned_;
    HANDLE handle_ = nullptr;
    unsigned generation_ = 0;
    UniqueHandle readEvent_, writeEvent_, stop_;
    std::vector<char> buffer_;
    DWORD timeoutMs_ = 0;
    std::atomic<bool> closed_{false};
};

class NamedPipeServer final : public PipeServer {
  public:
    explicit NamedPipeServer(std::shared_ptr<ServerPipe> state) : state_(std::move(state)) {}
    ~NamedPipeServer() override { shutdown(); }

    std::unique_ptr<PipeConnection> accept() override {
        UniqueHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) {
            return nullptr;
        }
        HANDLE h = state_->pipe.get();
        while (!stopped_) {
            {
                // Step one of every round: flush the last reply, drop any client.
                std::lock_guard lock(state_->mutex);
                // A client that opened the pipe before this call is kept: it is the next one.
                if (state_->connected) {
                    flushWithin(h, state_->replyWaitMs);
                    ::DisconnectNamedPipe(h);
                    state_->connected = false;
                    ++state_->generation;
                }
            }
            OVERLAPPED ov{};
            ov.hEvent = event.get();
            ::ResetEvent(event.get());
            DWORD err = 0;
            if (!::ConnectNamedPipe(h, &ov)) {
                err = ::GetLastError();
                if (err == ERROR_IO_PENDING) {
                    DWORD ignored = 0;
                    err = finishOverlapped(h, ov, state_->stop.get(), 0, ignored);
                } else if (err == ERROR_PIPE_CONNECTED) {
                    err = 0;  // the client came between the disconnect and this call
                }
            }
            if (stopped_) {
                return nullptr;
            }
            if (err != 0) {
                if (err == ERROR_NO_DATA) {
                    ::DisconnectNamedPipe(h);  // the client came and left already
                    continue;
                }
                ::Sleep(10);  // no busy loop on a persistent failure
                continue;
            }
            if (!clientIsSameUser(h)) {
                ::DisconnectNamedPipe(h);
                continue;  // another user's process: dropped without a word
            }
            std::lock_guard lock(state_->mutex);
            state_->connected = true;
            state_->replyWaitMs = kDefaultReplyWaitMs;
            return std::make_unique<NamedPipeConnection>(state_, state_->generation);
        }
        return nullptr;
    }

    void shutdown() override {
        stopped_ = true;
        ::SetEvent(state_->stop.get());
    }

  private:
    static bool clientIsSameUser(HANDLE pipe) {
        ULONG pid = 0;
        if (!::GetNamedPipeClientProcessId(pipe, &pid)) {
            return false;
        }
        return win32::processRunsAsCurrentUser(pid);
    }

    std::shared_ptr<ServerPipe> state_;
    std::atomic<bool> stopped_{false};
};

}  // namespace

std::string pipeFolder(PipeError*) {
    return R"(\\.\pipe)";
}

std::unique_ptr<PipeServer> createPipeServer(std::string_view name, PipeError* error) {
    if (!validName(name)) {
        fail(error, ERROR_INVALID_NAME, "pipe name");
        return nullptr;
    }
    auto state = std::make_shared<ServerPipe>();
    state->stop.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!state->stop) {
        fail(error, ::GetLastError(), "CreateEvent");
        return nullptr;
    }
    // One instance, 64 KiB each way, default time-out and security; a second server of the same
    // name fails here because the single instance is taken.
    state->pipe.reset(::CreateNamedPipeW(
        pipePath(name).c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kBufferSize, kBufferSize, 0, nullptr));
    if (!state->pipe) {
        fail(error, ::GetLastError(), "CreateNamedPipe");
        return nullptr;
    }
    return std::make_unique<NamedPipeServer>(std::move(state));
}

bool pipeExists(std::string_view name) {
    if (!validName(name)) {
        return false;
    }
    // A pipe whose instances are all taken is served all the same: the wait times out.
    if (::WaitNamedPipeW(pipePath(name).c_str(), 1)) {
        return true;
    }
    return ::GetLastError() == ERROR_SEM_TIMEOUT;
}

std::unique_ptr<PipeConnection> openPipe(std::string_view name, PipeError* error) {
    if (!validName(name)) {
        fail(error, ERROR_INVALID_NAME, "pipe name");
        return nullptr;
    }
    // Existing pipe only, no sharing. Identification level only: the server may learn who we
    // are but cannot act as us.
    UniqueHandle h(::CreateFileW(
        pipePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
    if (!h) {
        fail(error, ::GetLastError(), "CreateFile");
        return nullptr;
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(h.get(), &mode, nullptr, nullptr)) {
        fail(error, ::GetLastError(), "SetNamedPipeHandleState");
        return nullptr;
    }
    return std::make_unique<NamedPipeConnection>(std::move(h));
}

}  // namespace ovik::pcsign::platform
