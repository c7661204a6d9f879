/*
 * Runs the wallet poll on its own thread. run() opens a session through the job's start function
 * unless a poll function is kept from an earlier run, then calls poll once per interval and passes
 * each result to handle(). handle() marks the code as scanned, runs the completion on
 * Authenticated and forwards every other status to the sink. stop() and the worker meet only
 * through mu_ and cv_, while the interval and the scanned flag are atomics the GUI thread reads.
 * Any exception ends the thread: its exception_ptr and message are stored, then the sink gets
 * Abort.
 */
#include "ui/wallet/wallet_poller.h"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>

#include "core/errors.h"

namespace ovik::pcsign {
namespace {

constexpr int kMinInterval = 100;  // ms; retryAfter is given in milliseconds

}  // namespace

WalletPoller::WalletPoller(Sink sink) : sink_(std::move(sink)) {}

WalletPoller::~WalletPoller() {
    stop();
}

void WalletPoller::setJob(WalletJob job) {
    job_ = std::move(job);
}

// Example: 50 becomes 100, 2500 stays 2500, and 0 or -1 leave the current interval as it was.
void WalletPoller::adoptRetryAfter(std::int32_t retryAfter) {
    if (retryAfter > 0) {
        pollInterval_.store(std::max<int>(retryAfter, kMinInterval));
    }
}

void WalletPoller::start() {
    // A thread that has finished but was never joined is still joinable, so a second start needs
    // stop() first. With neither a start nor a poll function there is nothing to run.
    if (thread_.joinable() || (!job_.start && !poll_)) {
        return;
    }
    {
        std::lock_guard lock(mu_);
        // The flags are reset before the thread exists, so a stop() left over from an earlier run
        // cannot end the new one at once.
        stop_ = false;
        wake_ = false;
    }
    thread_ = std::thread([this] { run(); });
}

void WalletPoller::stop() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
        wake_ = true;
    }
    cv_.notify_all();
    // Joining from the poller's own thread, as a sink callback could do, would throw instead of
    // waiting.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
        thread_.join();
    }
}

void WalletPoller::reset() {
    poll_ = nullptr;
    pollInterval_.store(1000);
    codeScanned_.store(false);
    std::lock_guard lock(mu_);
    failure_ = nullptr;
    failureMessage_.clear();
}

std::exception_ptr WalletPoller::failure() const {
    std::lock_guard lock(mu_);
    return failure_;
}

std::string WalletPoller::failureMessage() const {
    std::lock_guard lock(mu_);
    return failureMessage_;
}

void WalletPoller::run() {
    try {
        // A kept poll_ skips opening a new session; reset() clears it so that the next start asks
        // the service again.
        if (!poll_) {
            WalletStart started = job_.start();
            if (!started.poll) {
                throw InternalErrorException("Wallet polling callback is not configured");
            }
            poll_ = std::move(started.poll);
            adoptRetryAfter(started.first.retryAfter);
            // Keeps the 100 ms floor even when the first result gave no positive retryAfter.
            pollInterval_.store(std::max(pollInterval_.load(), kMinInterval));
            if (handle(started.first)) {
                return;
            }
        }
        for (;;) {
            {
                std::unique_lock lock(mu_);
                // Sleeps one interval unless stop() wakes it earlier; wake_ is cleared so that one
                // wake leads to one early check.
                cv_.wait_for(lock, std::chrono::milliseconds(pollInterval_.load()),
                             [this] { return stop_ || wake_; });
                wake_ = false;
                if (stop_) {
                    return;
                }
            }
            WalletPollResult result = poll_();
            adoptRetryAfter(result.retryAfter);
            if (handle(result)) {
                return;
            }
        }
    } catch (...) {
        std::string message;
        try {
            // Rethrowing inside a nested try picks the message by exception type, while
            // current_exception() below still keeps the original object for failure().
            throw;
        } catch (const OvikException& e) {
            message = e.getMessage();
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
        {
            std::lock_guard lock(mu_);
            failure_ = std::current_exception();
            failureMessage_ = message.empty() ? "Unknown polling error" : message;
        }
        // mu_ is released before the sink runs, so the sink may call failure() without deadlocking
        // on the lock.
        sink_.end(End::Abort);
    }
}

bool WalletPoller::handle(const WalletPollResult& result) {
    switch (result.status) {
        case WalletPollStatus::AuthenticationPending:
        case WalletPollStatus::Authenticated:
        case WalletPollStatus::Aborted:
            // These three statuses mean the app has seen the code; any other status leaves the
            // flag as it was.
            codeScanned_.store(true);
            break;
        default:
            break;
    }
    if (result.status == WalletPollStatus::Authenticated) {
        if (job_.complete) {
            job_.complete();  // a failure goes to run()'s handler: the dialog ends with Abort
        }
        // Reached only when complete() returned normally. If it throws, run()'s handler sends
        // Abort and Ok is never sent.
        sink_.end(End::Ok);
        return true;
    }
    sink_.show(result);
    if (result.status == WalletPollStatus::Aborted) {
        return true;
    }
    if (result.status == WalletPollStatus::Expired) {
        // A new code comes only from "Refresh the code", which starts another thread.
        std::unique_lock lock(mu_);
        // Parks the thread until stop() sets stop_, so the thread stays joinable and stop() can
        // join it.
        cv_.wait(lock, [this] { return stop_; });
        return true;
    }
    return false;
}

std::string verificationCode(const std::vector<std::string>& hashes) {
    if (hashes.empty()) {
        return {};
    }
    std::string digest;
    // One hash is used as it is. Several are first sorted by unsigned byte value, so the code
    // depends neither on their order nor on whether char is signed.
    if (hashes.size() == 1) {
        digest = hashes.front();
    } else {
        std::vector<std::string> sorted = hashes;
        std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
            return std::lexicographical_compare(
                a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
                    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
                });
        });
        std::string all;
        for (const std::string& h : sorted) {
            all += h;
        }
        unsigned char md[SHA256_DIGEST_LENGTH];
        SHA256(reinterpret_cast<const unsigned char*>(all.data()), all.size(), md);
        digest.assign(reinterpret_cast<const char*>(md), sizeof md);
    }
    // The first 5 bytes give 40 bits; a digest shorter than 5 bytes is padded with zero bytes.
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        bits = (bits << 8) | (i < digest.size() ? static_cast<unsigned char>(digest[i]) : 0u);
    }
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string code;
    // Eight 5-bit groups, from shift 35 down to 0, cover the 40 bits, and the dash after the
    // fourth gives 9 characters: all-zero bits give "0000-0000".
    for (int shift = 35; shift >= 0; shift -= 5) {
        code += kAlphabet[(bits >> shift) & 0x1F];
        if (code.size() == 4) {
            code += '-';
        }
    }
    return code;
}

}  // namespace ovik::pcsign
