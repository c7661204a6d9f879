#pragma once
// The wallet poll of one dialog: opens a poll session, polls it until the user has confirmed,
// refused or let the code expire, and runs the completion call on Authenticated. Each session
// runs on a thread of its own (a "run"); the dialog hears of it only through the sink, which must
// only post. No GUI toolkit here.
//
// The GUI thread never waits for a run. Abandoning one (Cancel, "Refresh the code", close) aborts
// its transfer in flight, fences off everything it still finds or has already posted (each run
// has a generation; a delivery whose generation is no longer current is stale), and hands its
// thread to the ThreadKeeper. Once a run has seen the user's confirmation and begun the completion
// call, it can no longer be abandoned: its end (Ok or Abort) is delivered whatever the user does,
// so a completion call that was made is never reported as cancelled.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/auth_api.h"
#include "backend/http_client.h"
#include "core/thread_keeper.h"
#include "flows/flow_ui.h"

namespace ovik::pcsign {

class WalletPoller {
  public:
    using Generation = std::uint64_t;
    enum class End { Ok, Abort };
    struct Sink {
        // A status other than Authenticated, to display.
        std::function<void(Generation, const WalletPollResult&)> show;
        // The dialog must end: Ok after a successful completion, Abort after a failure.
        std::function<void(Generation, End)> end;
    };

    // Without a keeper, abandoning a run joins its thread in place.
    explicit WalletPoller(Sink sink, ThreadKeeper* keeper = ThreadKeeper::installed());
    ~WalletPoller();  // abandons the run if it can, and never waits for its thread
    WalletPoller(const WalletPoller&) = delete;
    WalletPoller& operator=(const WalletPoller&) = delete;

    void setJob(WalletJob job);
    bool hasStart() const { return static_cast<bool>(job_.start); }

    // Starts a run on a new poll session when there is a start function and no run is current.
    // The poll interval starts at 1000 ms again; what the previous run stored is forgotten, except
    // that the code was scanned.
    void start();
    // Makes the current run stale at once (see above). False when the run has begun its completion
    // call: it stays current and its end will be delivered.
    bool abandon();
    // Whether a delivery from run `generation` still counts (GUI thread, when it arrives).
    bool isCurrent(Generation generation) const;
    // The current run has begun its completion call.
    bool completing() const;

    // Milliseconds between polls; the display path adopts retryAfter too.
    int pollInterval() const { return shared_->interval.load(); }
    // retryAfter (ms) when positive, at least 100; 0 and below keep the interval.
    void adoptRetryAfter(std::int32_t retryAfter);

    // Any run of this poller saw AuthenticationPending, Authenticated or Aborted.
    bool codeScanned() const { return shared_->codeScanned.load(); }
    std::exception_ptr failure() const;
    std::string failureMessage() const;

  private:
    // What the poller and its runs share; runs hold it, so it outlives an abandoned one's poller.
    struct Shared {
        mutable std::mutex mu;  // guards the members below it; the only lock here, never held
                                // across a call of the job or the sink
        std::condition_variable wake;  // a run waiting between polls or parked after Expired
        Generation current = 0;        // 0: no run is current
        bool completing = false;       // the current run has begun the completion call
        std::exception_ptr failure;
        std::string failureMessage;
        std::atomic<int> interval{1000};
        std::atomic<bool> codeScanned{false};
    };

    static void run(std::shared_ptr<Shared> shared, Generation generation, TransferAbort abort,
                    WalletJob job, Sink sink);
    void releaseThread();

    Sink sink_;
    ThreadKeeper* keeper_;
    WalletJob job_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    Generation lastGeneration_ = 0;
    TransferAbort abort_;  // of the current run
    std::thread thread_;   // of the last run started
};

// The verification code of a signing consent: "XXXX-XXXX" from the first 5 bytes of the hash (one
// document) or of SHA-256 over the sorted, concatenated hashes (several); empty without hashes.
std::string verificationCode(const std::vector<std::string>& hashes);

}  // namespace ovik::pcsign
