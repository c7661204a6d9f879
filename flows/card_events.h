#pragma once
// Card events for the one dialog that waits for a card. The flow observes the card monitor while
// that dialog is up and hands the events on; dialogs never meet the monitor themselves.
#include <functional>
#include <mutex>
#include <vector>

#include "card/card_observer.h"

namespace ovik::pcsign {

class CardMgr;

struct CardEvent {
    enum class Kind { Inserted, Recognized, Unreadable, Removed, Ejected };
    Kind kind = Kind::Inserted;
    ReaderId reader = 0;
    CertPtr certificate;  // Recognized and Ejected
};
using CardEventHandler = std::function<void(const CardEvent&)>;

// What a dialog listens to. The handler runs on the card monitor's notifier thread (the events
// that came before listen on the caller's): it must return quickly, posting to the GUI thread.
class CardEventFeed {
  public:
    virtual ~CardEventFeed() = default;
    virtual void listen(CardEventHandler handler) = 0;
    // Once this returns the handler runs no more, also not on another thread.
    virtual void stopListening() = 0;
};

// The card monitor's observer from construction to destruction. Events before listen are kept
// and handed over first, so a card read while the dialog was being built is not lost; events
// after stopListening are dropped.
class CardEventRelay final : public CardObserver, public CardEventFeed {
  public:
    explicit CardEventRelay(CardMgr& cards);
    ~CardEventRelay() override;
    CardEventRelay(const CardEventRelay&) = delete;
    CardEventRelay& operator=(const CardEventRelay&) = delete;

    void listen(CardEventHandler handler) override;
    void stopListening() override;

    void inserted(ReaderId readerId) override;
    void recognized(ReaderId readerId, const CertPtr& certificate) override;
    void unreadable(ReaderId readerId) override;
    void removed(ReaderId readerId) override;
    void ejected(ReaderId readerId, const CertPtr& certificate) override;

  private:
    void deliver(CardEvent event);

    CardMgr& cards_;
    // Taken inside the card monitor's notification (the monitor's observer lock first), and by
    // the GUI thread on its own; the handler runs under it, so stopListening waits for a running
    // one. Nothing else is locked inside.
    std::mutex mutex_;
    CardEventHandler handler_;
    std::vector<CardEvent> early_;
    bool stopped_ = false;
};

}  // namespace ovik::pcsign
