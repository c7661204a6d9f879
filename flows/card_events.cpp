/*
 * Relays card monitor callbacks to one dialog handler: each callback becomes a CardEvent passed to
 * deliver, which under the mutex drops it after stopListening, hands it to the handler once one is
 * set, or queues it until listen replays the queue in arrival order.
 */
#include "flows/card_events.h"

#include <utility>

#include "card/card_mgr.h"

namespace ovik::pcsign {

CardEventRelay::CardEventRelay(CardMgr& cards) : cards_(cards) {
    cards_.addObserver(this);
}

CardEventRelay::~CardEventRelay() {
    cards_.removeObserver(this);
}

void CardEventRelay::listen(CardEventHandler handler) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return;
    }
    handler_ = std::move(handler);
    // Replayed under the lock, so a deliver from the notifier thread cannot overtake the queued
    // events.
    for (const CardEvent& event : early_) {
        handler_(event);
    }
    early_.clear();
}

void CardEventRelay::stopListening() {
    std::lock_guard lock(mutex_);
    // Set for good: from here both deliver and a later listen return without effect.
    stopped_ = true;
    handler_ = nullptr;
    early_.clear();
}

void CardEventRelay::deliver(CardEvent event) {
    std::lock_guard lock(mutex_);
    if (stopped_) {
        return;
    }
    if (handler_) {
        handler_(event);
    } else {
        early_.push_back(std::move(event));
    }
}

void CardEventRelay::inserted(ReaderId readerId) {
    deliver({CardEvent::Kind::Inserted, readerId, nullptr});
}

void CardEventRelay::recognized(ReaderId readerId, const CertPtr& certificate) {
    deliver({CardEvent::Kind::Recognized, readerId, certificate});
}

void CardEventRelay::unreadable(ReaderId readerId) {
    deliver({CardEvent::Kind::Unreadable, readerId, nullptr});
}

void CardEventRelay::removed(ReaderId readerId) {
    deliver({CardEvent::Kind::Removed, readerId, nullptr});
}

void CardEventRelay::ejected(ReaderId readerId, const CertPtr& certificate) {
    deliver({CardEvent::Kind::Ejected, readerId, certificate});
}

}  // namespace ovik::pcsign
