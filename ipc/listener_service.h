#pragma once
// Connects the local pipes to the application state machine: the application pipe (served) and the
// reader signing pipe (opened as a client, but answered). The threads only decode, post one event,
// wait for the action's result and encode the reply.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "platform/pipe.h"

namespace ovik::pcsign {

struct ListenerOptions {
    std::string appPipe = "scrivoapp";
    std::string readerSignPipe = "ovik_vreader_pipe2";
    // A request refused as still busy is posted again this many times, this far apart.
    int busyRetries = 150;
    std::chrono::milliseconds busyRetryDelay{100};
    // How long the reader signing thread waits before opening its pipe again.
    std::chrono::milliseconds reconnectDelay{1000};
    // Called on the reader signing thread after each attempt that found no pipe to open, before
    // the delay; lets a test see the thread retrying.
    std::function<void()> readerPipeMissing;
    // A client that connects but sends nothing is dropped after this long, so that it cannot
    // hold the single-instance pipe; zero waits forever.
    std::chrono::milliseconds clientReadTimeout{30000};
    // Where the application pipe thread reports failed reads (standard output by default).
    std::function<void(const std::string&)> report;
};

class ListenerService {
  public:
    ListenerService(state::StateMachine& machine, state::Application& app,
                    ListenerOptions options = {});
    ~ListenerService();
    ListenerService(const ListenerService&) = delete;
    ListenerService& operator=(const ListenerService&) = delete;

    // Creates the application pipe, under each of its names (platform::sessionPipeNames), and
    // starts both threads. When no name can be created only the reader signing thread runs. A
    // thread that cannot start throws std::system_error.
    void start();
    // Whether the application pipe is being served (under one of its names at least).
    bool servingAppPipe() const { return appServer_ != nullptr; }
    // The names start() could not create, with the reason (PipeFailure::Taken: another process
    // holds it).
    const std::vector<platform::PipeError>& appPipeFailures() const { return appPipeFailures_; }
    // Stops both threads. Only valid while no request waits for an action's result (a waiting
    // thread holds a slot the state machine may still fulfil); the program itself never stops them.
    void stop();

    // The reply bytes for one application-pipe request, or empty for no reply (also used by tests).
    std::string handleAppMessage(std::string_view message, bool* served = nullptr);
    // The reply bytes for one reader-signing request; empty when the message is not a request.
    std::string handleReaderMessage(std::string_view message);

  private:
    void appPipeThread();
    void readerSignThread();
    template <class MakeEvent>
    SlotResult handOver(MakeEvent makeEvent, google::rpc::Status& status);

    state::StateMachine& machine_;
    state::Application& app_;
    ListenerOptions options_;
    std::unique_ptr<platform::PipeServer> appServer_;
    std::vector<platform::PipeError> appPipeFailures_;
    std::atomic<bool> stopping_{false};
    std::mutex readerMutex_;  // guards readerConnection_ only; taken alone
    std::unique_ptr<platform::PipeConnection> readerConnection_;
    std::mutex appClientMutex_;  // guards appClient_ only; taken alone
    platform::PipeConnection* appClient_ = nullptr;
    std::condition_variable stopCv_;
    std::mutex stopMutex_;  // with stopCv_: lets stop() cut the reconnect pause short
    std::thread appThread_;
    std::thread readerThread_;
};

}  // namespace ovik::pcsign
