/*
 * Collects card monitor callbacks as records in a queue. The monitor's thread calls the overrides,
 * and each one pushes a record under the mutex and wakes any waiter. The test thread takes records
 * oldest first with next. Records stay queued until they are taken, so a test can assert on events
 * that arrived before it began waiting, and pending tells how many remain.
 */
#pragma once
// An observer of the card monitor that keeps every callback, in order, for the test to take.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <ostream>

#include "card/card_observer.h"

namespace ovik::pcsign::testing {

struct CardEventRecord {
    // The order must match the names table in kindName, which indexes that table by this value.
    enum Kind { Inserted, Recognized, Unreadable, Removed, Ejected } kind;
    ReaderId reader = 0;
    CertPtr certificate;
};

inline const char* kindName(CardEventRecord::Kind kind) {
    static const char* names[] = {"inserted", "recognized", "unreadable", "removed", "ejected"};
    return names[kind];
}

inline std::ostream& operator<<(std::ostream& out, const CardEventRecord& e) {
    // A recognized event on reader 1 prints as "recognized(1, cert)", and a removal on reader 2 as
    // "removed(2)".
    return out << kindName(e.kind) << "(" << e.reader << (e.certificate ? ", cert" : "") << ")";
}

class EventRecorder : public CardObserver {
  public:
    void inserted(ReaderId id) override { push({CardEventRecord::Inserted, id, nullptr}); }
    void recognized(ReaderId id, const CertPtr& c) override {
        push({CardEventRecord::Recognized, id, c});
    }
    void unreadable(ReaderId id) override { push({CardEventRecord::Unreadable, id, nullptr}); }
    void removed(ReaderId id) override { push({CardEventRecord::Removed, id, nullptr}); }
    void ejected(ReaderId id, const CertPtr& c) override {
        push({CardEventRecord::Ejected, id, c});
    }

    // The oldest event not yet taken, waiting for it up to timeout.
    std::optional<CardEventRecord> next(
        std::chrono::milliseconds timeout = std::chrono::milliseconds(15000)) {
        std::unique_lock lock(mutex_);
        // The predicate returns at once when events are already queued and ignores spurious
        // wakeups; std::nullopt means none came within timeout.
        if (!cv_.wait_for(lock, timeout, [this] { return !events_.empty(); })) {
            return std::nullopt;
        }
        CardEventRecord e = events_.front();
        events_.pop_front();
        return e;
    }

    std::size_t pending() {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

  private:
    void push(CardEventRecord e) {
        {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(e));
        }
        // Notifies after the lock is released, so a woken next can take the mutex at once.
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<CardEventRecord> events_;
};

}  // namespace ovik::pcsign::testing
