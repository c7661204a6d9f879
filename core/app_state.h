#pragma once
// The single gate that admits one user-facing action at a time: a certificate retrieval, the
// account information, or a signing. Requests and ends of actions arrive as events from any thread;
// each event is applied entirely or, when refused, not at all.
#include <cstdint>
#include <mutex>
#include <variant>

#include "core/errors.h"
#include "core/reply_slot.h"
#include "ipc/sign_documents.h"

namespace ovik::pcsign::state {

// What the machine asks of the application. Every call happens with the state lock held, so each
// must only queue work to the GUI thread (or be otherwise quick) and never call back into
// postEvent.
class Application {
  public:
    virtual ~Application() = default;
    virtual void queueActionStarted(std::uint64_t windowHandle) = 0;
    virtual void queueStartRetrieveFlow(bool fromPipe) = 0;
    virtual void queueStartAccountFlow() = 0;
    virtual void queueStartSigningFlow(const BulkSignData& work) = 0;
    virtual void queueTransitionToIdle() = 0;
    virtual void queueStillBusy() = 0;
    // Has the certificate cache cleared (sessions and certificates forgotten, the store cleaned,
    // the virtual cards ejected). That work waits on the store and on the virtual reader service,
    // so like every other effect it is only queued here: it runs later, without the state lock.
    virtual void clearCertificateCache() = 0;
};

// Window handle meaning: parent the dialogs to the PDF reader's window.
inline constexpr std::uint64_t kPdfReaderWindow = 0xFFFFFFFFFFFFFFFFull;

// States.
struct idle {};
struct retrieving_certificate {
    ReplySlot* slot;
    Application* app;
    bool fromPipe;
};
struct showing_account {
    ReplySlot* slot;
    Application* app;
};
struct signing {
    ReplySlot* slot;
    Application* app;
};
using State = std::variant<idle, retrieving_certificate, showing_account, signing>;

// Events.
struct retrieve_requested {
    Application* app;
    ReplySlot* slot;  // null when the tray asked
    std::uint64_t windowHandle;
    bool fromPipe;
};
struct certificate_retrieved {
    CertPtr certificate;  // may be empty
};
struct account_requested {
    Application* app;
    ReplySlot* slot;
};
struct account_closed {};
struct sign_requested {
    Application* app;
    ReplySlot* slot;
    BulkSignData work;
};
struct signatures_ready {
    Signatures signatures;
};
struct action_failed {
    Code code;
};
struct action_cancelled {};
using Event =
    std::variant<retrieve_requested, certificate_retrieved, account_requested, account_closed,
                 sign_requested, signatures_ready, action_failed, action_cancelled>;

class StateMachine {
  public:
    // Applies the event or throws still_busy_exception / not_allowed_exception (state unchanged).
    void postEvent(Event event);
    State current() const;

  private:
    // The one lock of the machine. ReplySlot mutexes are taken inside it, never the reverse.
    mutable std::mutex mutex_;
    State state_ = idle{};
};

// The process-wide machine.
StateMachine& machine();
inline void postEvent(Event event) {
    machine().postEvent(std::move(event));
}

}  // namespace ovik::pcsign::state
