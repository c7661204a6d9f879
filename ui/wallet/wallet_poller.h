#pragma once
// The polling thread of the wallet dialog: opens a poll session, polls it until the user has
// confirmed, refused or let the code expire, and runs the completion on Authenticated. It does
// all network calls; what it finds goes to the dialog through the sink, which must only post.
// No GUI toolkit here.
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "backend/auth_api.h"
#include "flows/flow_ui.h"

namespace ovik::pcsign {

class WalletPoller {
  public:
    enum class End { Ok, Abort };
    struct Sink {
        // A status other than Authenticated, to display.
        std::function<void(const WalletPollResult&)> show;
        // The dialog must end: Ok after a successful completion, Abort after a failure.
        std::function<void(End)> end;
    };

    explicit WalletPoller(Sink sink);
    ~WalletPoller();  // stops the thread
    WalletPoller(const WalletPoller&) = delete;
    WalletPoller& operator=(const WalletPoller&) = delete;

    void setJob(WalletJob job);
    bool hasStart() const { return static_cast<bool>(job_.start); }

    // Starts the thread when there is a start or poll function and none runs.
    void start();
    // Sets stop and wake, wakes the thread and joins it (unless called from it).
    void stop();
    // Forgets the poll function, the failure and the scanned flag, and sets the interval back to
    // 1000 ms, so that the next start() opens a new session. Call after stop().
    void reset();

    // Milliseconds between polls; the display path adopts retryAfter too.
    int pollInterval() const { return pollInterval_.load(); }
    // retryAfter (ms) when positive, at least 100; 0 and below keep the interval.
    void adoptRetryAfter(std::int32_t retryAfter);

    bool codeScanned() const { return codeScanned_.load(); }
    std::exception_ptr failure() const;
    std::string failureMessage() const;

  private:
    void run();
    // True when the loop must end.
    bool handle(const WalletPollResult& result);

    Sink sink_;
    WalletJob job_;
    std::function<WalletPollResult()> poll_;  // written only while no thread runs, or by it
    std::atomic<int> pollInterval_{1000};
    std::atomic<bool> codeScanned_{false};
    std::thread thread_;

    mutable std::mutex mu_;  // guards the four below; the only lock here, never held across calls
    std::condition_variable cv_;
    bool stop_ = false;
    bool wake_ = false;
    std::exception_ptr failure_;
    std::string failureMessage_;
};

// The verification code of a signing consent: "XXXX-XXXX" from the first 5 bytes of the hash (one
// document) or of SHA-256 over the sorted, concatenated hashes (several); empty without hashes.
std::string verificationCode(const std::vector<std::string>& hashes);

}  // namespace ovik::pcsign
