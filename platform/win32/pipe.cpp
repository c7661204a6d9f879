#include "platform/pipe.h"

#include <windows.h>
// (needs windows.h above)
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/paths.h"
#include "platform/win32/pipe_trust.h"
#include "platform/win32/user_sid.h"
#include "platform/win32/wide.h"

// Message-mode named pipes. Handles are opened overlapped only so that a blocked connect or read
// can be woken by shutdown() or a read time limit; every operation still behaves as a blocking
// call for the caller.
namespace ovik::pcsign::platform {
namespace {

using win32::LocalFreeDeleter;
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
    std::mutex mutex;  // guards `connected` and `generation`; never held across blocking I/O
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

// One name's single instance, while the server waits for its next client.
struct Listener {
    std::shared_ptr<ServerPipe> state;
    UniqueHandle event;  // the pending connect's
    OVERLAPPED ov{};
    bool listening = false;  // a connect is pending on ov
    bool ready = false;      // a client has connected and was not handed out yet
};

class NamedPipeServer final : public PipeServer {
  public:
    // Listeners stay where they are: a pending connect refers to their OVERLAPPED.
    NamedPipeServer(std::vector<std::unique_ptr<Listener>> listeners, UniqueHandle stop)
        : listeners_(std::move(listeners)), stop_(std::move(stop)) {}
    ~NamedPipeServer() override {
        shutdown();
        for (auto& l : listeners_) {
            stopListening(*l);
        }
    }

    std::unique_ptr<PipeConnection> accept() override {
        while (!stopped_) {
            for (auto& listener : listeners_) {
                Listener& l = *listener;
                // Step one of every round: flush the last reply, drop the client handed out.
                std::lock_guard lock(l.state->mutex);
                if (l.state->connected) {
                    flushWithin(l.state->pipe.get(), l.state->replyWaitMs);
                    ::DisconnectNamedPipe(l.state->pipe.get());
                    l.state->connected = false;
                    ++l.state->generation;
                }
            }
            for (auto& l : listeners_) {
                if (!l->listening && !l->ready) {
                    listen(*l);
                }
            }
            // The names take turns, so that clients of one cannot keep those of the other out.
            for (std::size_t i = 0; i < listeners_.size(); ++i) {
                Listener& l = *listeners_[(next_ + i) % listeners_.size()];
                if (!l.ready) {
                    continue;
                }
                l.ready = false;
                next_ = (next_ + i + 1) % listeners_.size();
                HANDLE h = l.state->pipe.get();
                if (!clientIsSameUser(h)) {
                    ::DisconnectNamedPipe(h);
                    continue;  // another user's process: dropped without a word
                }
                std::lock_guard lock(l.state->mutex);
                l.state->connected = true;
                l.state->replyWaitMs = kDefaultReplyWaitMs;
                return std::make_unique<NamedPipeConnection>(l.state, l.state->generation);
            }
            if (stopped_) {
                return nullptr;
            }
            waitForAClient();
        }
        return nullptr;
    }

    void shutdown() override {
        stopped_ = true;
        ::SetEvent(stop_.get());
    }

  private:
    static bool clientIsSameUser(HANDLE pipe) {
        ULONG pid = 0;
        if (!::GetNamedPipeClientProcessId(pipe, &pid)) {
            return false;
        }
        return win32::processRunsAsCurrentUser(pid);
    }

    // Starts waiting for the instance's next client; a client that came first is ready at once.
    void listen(Listener& l) {
        HANDLE h = l.state->pipe.get();
        for (int attempt = 0; attempt < 2; ++attempt) {
            l.ov = OVERLAPPED{};
            l.ov.hEvent = l.event.get();
            ::ResetEvent(l.event.get());
            if (::ConnectNamedPipe(h, &l.ov)) {
                l.ready = true;
                return;
            }
            const DWORD err = ::GetLastError();
            if (err == ERROR_IO_PENDING) {
                l.listening = true;
                return;
            }
            if (err == ERROR_PIPE_CONNECTED) {
                l.ready = true;  // the client came between the disconnect and this call
                return;
            }
            if (err != ERROR_NO_DATA) {
                return;  // tried again next round, after a pause (waitForAClient)
            }
            ::DisconnectNamedPipe(h);  // the client came and left already
        }
    }

    void waitForAClient() {
        std::vector<HANDLE> waits;
        std::vector<Listener*> who;
        for (auto& l : listeners_) {
            if (l->listening) {
                waits.push_back(l->event.get());
                who.push_back(l.get());
            }
        }
        waits.push_back(stop_.get());
        // No busy loop when an instance keeps failing to listen: it is tried again after a pause.
        const DWORD limit = who.size() == listeners_.size() ? INFINITE : 10;
        const DWORD w =
            ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, limit);
        if (w >= WAIT_OBJECT_0 + who.size()) {
            return;  // stopped, or the pause is over
        }
        Listener& l = *who[w - WAIT_OBJECT_0];
        l.listening = false;
        DWORD ignored = 0;
        if (::GetOverlappedResult(l.state->pipe.get(), &l.ov, &ignored, FALSE)) {
            l.ready = true;
        } else {
            ::DisconnectNamedPipe(l.state->pipe.get());  // the client came and left already
        }
    }

    void stopListening(Listener& l) {
        if (l.listening) {
            ::CancelIoEx(l.state->pipe.get(), &l.ov);
            DWORD ignored = 0;
            ::GetOverlappedResult(l.state->pipe.get(), &l.ov, &ignored, TRUE);
            l.listening = false;
        }
    }

    std::vector<std::unique_ptr<Listener>> listeners_;
    UniqueHandle stop_;
    std::size_t next_ = 0;
    std::atomic<bool> stopped_{false};
};

// The pipe open to this user alone: the default security would let every user of the machine
// read it, and Administrators and SYSTEM write it, and none of them is a peer of ours.
struct UserOnlySecurity {
    std::unique_ptr<void, LocalFreeDeleter> descriptor;
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};

    bool make() {
        const std::string user = win32::processAccount(::GetCurrentProcess());
        if (user.empty()) {
            return false;
        }
        const std::wstring sddl = L"D:P(A;;GA;;;" + win32::widen(user) + L")";
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                    &sd, nullptr)) {
            return false;
        }
        descriptor.reset(sd);
        attributes.lpSecurityDescriptor = sd;
        return true;
    }
};

// Creates NAME's one instance as its first: if anybody else holds the name already the creation
// fails, rather than making us a second instance of their pipe.
UniqueHandle createInstance(std::string_view name, SECURITY_ATTRIBUTES* security,
                            PipeError* error) {
    UniqueHandle pipe;
    if (const DWORD refused = win32::refusedPipeCreation(name)) {
        ::SetLastError(refused);
    } else {
        pipe.reset(::CreateNamedPipeW(
            pipePath(name).c_str(),
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
            PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
            kBufferSize, kBufferSize, 0, security));
    }
    if (!pipe) {
        const DWORD err = ::GetLastError();
        fail(error, err, "CreateNamedPipe");
        if (error) {
            // The system says "access denied" for a name that exists already; "busy" and "exists"
            // are what other implementations of named pipes answer.
            error->failure = (err == ERROR_ACCESS_DENIED || err == ERROR_PIPE_BUSY ||
                              err == ERROR_ALREADY_EXISTS)
                                 ? PipeFailure::Taken
                                 : PipeFailure::Failed;
        }
    }
    return pipe;
}

}  // namespace

std::string pipeFolder(PipeError*) {
    return R"(\\.\pipe)";
}

std::unique_ptr<PipeServer> createPipeServer(const std::vector<std::string>& names,
                                             std::vector<PipeError>* failures) {
    auto report = [&](std::string_view name, PipeError error) {
        error.name = std::string(name);
        if (failures) {
            failures->push_back(std::move(error));
        }
    };
    UniqueHandle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UserOnlySecurity security;
    if (!stop || !security.make()) {
        for (const std::string& name : names) {
            PipeError error;
            fail(&error, ::GetLastError(), stop ? "pipe security" : "CreateEvent");
            report(name, std::move(error));
        }
        return nullptr;
    }
    std::vector<std::unique_ptr<Listener>> listeners;
    for (const std::string& name : names) {
        PipeError error;
        if (!validName(name)) {
            fail(&error, ERROR_INVALID_NAME, "pipe name");
            report(name, std::move(error));
            continue;
        }
        auto l = std::make_unique<Listener>();
        l->state = std::make_shared<ServerPipe>();
        l->event.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!l->event) {
            fail(&error, ::GetLastError(), "CreateEvent");
            report(name, std::move(error));
            continue;
        }
        l->state->pipe = createInstance(name, &security.attributes, &error);
        if (!l->state->pipe) {
            report(name, std::move(error));
            continue;
        }
        listeners.push_back(std::move(l));
    }
    if (listeners.empty()) {
        return nullptr;
    }
    return std::make_unique<NamedPipeServer>(std::move(listeners), std::move(stop));
}

std::unique_ptr<PipeServer> createPipeServer(std::string_view name, PipeError* error) {
    std::vector<PipeError> failures;
    auto server = createPipeServer(std::vector<std::string>{std::string(name)}, &failures);
    if (!server && error && !failures.empty()) {
        *error = failures.front();
    }
    return server;
}

std::vector<std::string> sessionPipeNames(std::string_view name) {
    DWORD session = 0;
    if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
        return {std::string(name)};
    }
    return {std::string(name) + "-" + std::to_string(session), std::string(name)};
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

std::unique_ptr<PipeConnection> openPipe(std::string_view name, PipeError* error,
                                         const PipeOpenOptions& options) {
    auto failAs = [&](PipeFailure failure, DWORD code, const char* where) {
        fail(error, code, where);
        if (error) {
            error->failure = failure;
            error->name = std::string(name);
        }
        return nullptr;
    };
    if (!validName(name)) {
        return failAs(PipeFailure::Failed, ERROR_INVALID_NAME, "pipe name");
    }
    const std::wstring path = pipePath(name);
    const auto until = std::chrono::steady_clock::now() + options.busyWait;
    UniqueHandle h;
    for (;;) {
        // Existing pipe only, no sharing. Identification level only: the server may learn who we
        // are but cannot act as us.
        h.reset(::CreateFileW(
            path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
            FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (h) {
            break;
        }
        const DWORD err = ::GetLastError();
        if (err == ERROR_FILE_NOT_FOUND) {
            return failAs(PipeFailure::Absent, err, "CreateFile");
        }
        if (err != ERROR_PIPE_BUSY) {
            return failAs(PipeFailure::Failed, err, "CreateFile");
        }
        // The one instance serves another client, flushes its reply or is between two clients:
        // wait for it within the time the caller gives, then try again (another client may be
        // quicker).
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return failAs(PipeFailure::Busy, err, "CreateFile");
        }
        if (!::WaitNamedPipeW(path.c_str(),
                              static_cast<DWORD>(std::max<long long>(1, left.count())))) {
            const DWORD waitErr = ::GetLastError();
            if (waitErr == ERROR_FILE_NOT_FOUND) {
                return failAs(PipeFailure::Absent, waitErr, "WaitNamedPipe");
            }
            if (waitErr == ERROR_SEM_TIMEOUT) {
                return failAs(PipeFailure::Busy, err, "WaitNamedPipe");
            }
            return failAs(PipeFailure::Failed, waitErr, "WaitNamedPipe");
        }
    }
    // Nothing is written to a server that is not the one we expect.
    const auto server = win32::pipeServerIdentity(h.get());
    if (!server || !win32::serverTrusted(*server, win32::currentIdentity(), options.peer,
                                         paths::readerServiceAccount())) {
        return failAs(PipeFailure::Untrusted, ERROR_ACCESS_DENIED, "pipe server");
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(h.get(), &mode, nullptr, nullptr)) {
        return failAs(PipeFailure::Failed, ::GetLastError(), "SetNamedPipeHandleState");
    }
    return std::make_unique<NamedPipeConnection>(std::move(h));
}

}  // namespace ovik::pcsign::platform
