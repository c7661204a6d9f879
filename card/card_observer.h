#pragma once
// What the card monitor tells about card readers. Every callback runs on the monitor's notifier
// thread: return quickly (post to the GUI thread) and never add or remove observers from inside.
#include <cstdint>

#include "card/ovik_certificate.h"

namespace ovik::pcsign {

// Names one reader as long as it stays attached; observers only compare it.
using ReaderId = std::uint64_t;

class CardObserver {
  public:
    virtual ~CardObserver() = default;

    // A card appeared in a reader.
    virtual void inserted(ReaderId readerId) = 0;
    // The authentication certificate of the card in the reader was read.
    virtual void recognized(ReaderId readerId, const CertPtr& certificate) = 0;
    // Reading the card failed and the reader held no certificate.
    virtual void unreadable(ReaderId readerId) = 0;
    // A reader vanished, or a card left, while no certificate was known.
    virtual void removed(ReaderId readerId) = 0;
    // A card whose certificate was known left, was replaced, or its reader vanished.
    virtual void ejected(ReaderId readerId, const CertPtr& certificate) = 0;
};

}  // namespace ovik::pcsign
