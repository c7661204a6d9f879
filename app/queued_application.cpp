#include "app/queued_application.h"

#include "app/app_events.h"
#include "backend/http_client.h"

namespace ovik::pcsign {

QueuedApplication& QueuedApplication::instance() {
    // Deliberately never destroyed: pipe threads may still call into it while the process exits.
    static auto* app = new QueuedApplication(clearCertificateCacheAndCards);
    return *app;
}

QueuedApplication::QueuedApplication(std::function<void()> clearCache)
    : clearCache_(std::move(clearCache)) {}

void QueuedApplication::attach(wxEvtHandler* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
}

void QueuedApplication::queue(wxThreadEvent* event) {
    std::lock_guard lock(mutex_);
    if (target_) {
        wxQueueEvent(target_, event);
    } else {
        delete event;
    }
}

void QueuedApplication::queueActionStarted(std::uint64_t windowHandle) {
    // The machine leaves idle here: every service request of the action now starting carries
    // this one identifier.
    newCorrelationId();
    auto* event = new wxThreadEvent(EVT_ACTION_STARTED);
    event->SetPayload<std::uint64_t>(windowHandle);
    queue(event);
}

void QueuedApplication::queueStartRetrieveFlow(bool fromPipe) {
    auto* event = new wxThreadEvent(EVT_START_RETRIEVE_FLOW);
    event->SetInt(fromPipe ? 1 : 0);
    queue(event);
}

void QueuedApplication::queueStartAccountFlow() {
    queue(new wxThreadEvent(EVT_START_ACCOUNT_FLOW));
}

void QueuedApplication::queueStartSigningFlow(const BulkSignData& work) {
    auto* event = new wxThreadEvent(EVT_START_SIGNING_FLOW);
    event->SetPayload<BulkSignData>(work);
    queue(event);
}

void QueuedApplication::queueTransitionToIdle() {
    queue(new wxThreadEvent(EVT_TRANSITION_TO_IDLE));
}

void QueuedApplication::queueStillBusy() {
    queue(new wxThreadEvent(EVT_STILL_BUSY));
}

void QueuedApplication::clearCertificateCache() {
    // Queued behind the events already queued (a flow started next finds the cache cleared), and
    // run on the GUI thread once the state lock is long released: the store and the virtual
    // reader may keep it waiting for seconds.
    std::lock_guard lock(mutex_);
    if (target_) {
        target_->CallAfter(clearCache_);
    }
}

}  // namespace ovik::pcsign
