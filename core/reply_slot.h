#pragma once
// Through a ReplySlot a waiting pipe thread receives the result of the action its request started.
// The slot lives on the waiting thread's stack; the state machine fulfils it exactly once.
#include <condition_variable>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "card/ovik_certificate.h"
#include "code.pb.h"

namespace ovik::pcsign {

struct Done {
    friend bool operator==(Done, Done) = default;
};
using Signatures = std::vector<std::string>;
// monostate: nothing was set. CertPtr may be empty: a retrieval that ended without a certificate.
using SlotResult = std::variant<std::monostate, CertPtr, Signatures, Code, Done>;

class ReplySlot {
  public:
    // Taken inside the state machine's lock; never the other way round.
    // Notifies with the mutex held: the waiter may destroy the slot as soon as it sees ready_, so
    // nothing here may touch the slot once the mutex is released.
    void fulfil(SlotResult result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
        ready_ = true;
        ready_cv_.notify_all();
    }

    // Blocks until fulfilled; no time limit, the action may involve the user for long.
    SlotResult wait() {
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [this] { return ready_; });
        return result_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    SlotResult result_;
};

}  // namespace ovik::pcsign
