#pragma once
// The state machine's effects, done the only way a background thread may reach the GUI: by queuing
// events to the application. The object lives for the whole process (the pipe threads keep a
// reference to it and are never stopped); the application attaches itself while it runs.
#include <functional>
#include <mutex>

#include <wx/event.h>

#include "core/app_state.h"

namespace ovik::pcsign {

class QueuedApplication final : public state::Application {
  public:
    // The one instance; never destroyed.
    static QueuedApplication& instance();

    // clearCache runs on the GUI thread each time the machine asks for the cache to be cleared.
    explicit QueuedApplication(std::function<void()> clearCache);

    // Events go to target from now on; null drops them (before start-up, after exit).
    void attach(wxEvtHandler* target);

    void queueActionStarted(std::uint64_t windowHandle) override;
    void queueStartRetrieveFlow(bool fromPipe) override;
    void queueStartAccountFlow() override;
    void queueStartSigningFlow(const BulkSignData& work) override;
    void queueTransitionToIdle() override;
    void queueStillBusy() override;
    void clearCertificateCache() override;

  private:
    void queue(wxThreadEvent* event);

    // Taken inside the state machine's lock (every effect runs under it), never the reverse.
    std::mutex mutex_;
    wxEvtHandler* target_ = nullptr;
    const std::function<void()> clearCache_;
};

// Forgets every cached session and certificate, removes the program's certificates from the user's
// store and ejects all virtual cards.
void clearCertificateCacheAndCards();
// Removes the program's certificates from the user's store; errors are swallowed.
void deleteAllStoreCertificates();

}  // namespace ovik::pcsign
