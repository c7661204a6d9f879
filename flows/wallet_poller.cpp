#include "flows/wallet_poller.h"

#include <openssl/sha.h>

#include <algorithm>
#include <chrono>

#include "backend/http_client.h"
#include "core/errors.h"

namespace ovik::pcsign {
namespace {

constexpr int kMinInterval = 100;  // ms; retryAfter is given in milliseconds

}  // namespace

WalletPoller::WalletPoller(Sink sink, ThreadKeeper* keeper)
    : sink_(std::move(sink)), keeper_(keeper) {}

WalletPoller::~WalletPoller() {
    // A run in its completion call is left to finish: no one will read its result, but the
    // service must not see the call cut off, and its thread is still joined by the keeper.
    abandon();
    releaseThread();
    // The failure is released here, with the copies the caller took, and not by the run's thread
    // that may still hold the shared state.
    std::exception_ptr failure;
    {
        std::lock_guard lock(shared_->mu);
        failure = std::move(shared_->failure);
    }
}

void WalletPoller::setJob(WalletJob job) {
    job_ = std::move(job);
}

void WalletPoller::adoptRetryAfter(std::int32_t retryAfter) {
    if (retryAfter > 0) {
        shared_->interval.store(std::max<int>(retryAfter, kMinInterval));
    }
}

void WalletPoller::start() {
    if (!job_.start) {
        return;
    }
    Generation generation = 0;
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->current != 0) {
            return;
        }
        generation = ++lastGeneration_;
        shared_->current = generation;
        shared_->completing = false;
        shared_->failure = nullptr;
        shared_->failureMessage.clear();
        shared_->interval.store(1000);
    }
    releaseThread();
    abort_ = TransferAbort();
    thread_ = std::thread(&WalletPoller::run, shared_, generation, abort_, job_, sink_);
}

bool WalletPoller::abandon() {
    {
        std::lock_guard lock(shared_->mu);
        if (shared_->current == 0) {
            return true;
        }
        if (shared_->completing) {
            return false;
        }
        shared_->current = 0;
    }
    abort_.abort();
    shared_->wake.notify_all();
    releaseThread();
    return true;
}

void WalletPoller::releaseThread() {
    if (!thread_.joinable()) {
        return;
    }
    if (keeper_) {
        keeper_->adopt(std::move(thread_));
    } else {
        thread_.join();
    }
}

bool WalletPoller::isCurrent(Generation generation) const {
    std::lock_guard lock(shared_->mu);
    return generation != 0 && generation == shared_->current;
}

bool WalletPoller::completing() const {
    std::lock_guard lock(shared_->mu);
    return shared_->current != 0 && shared_->completing;
}

std::exception_ptr WalletPoller::failure() const {
    std::lock_guard lock(shared_->mu);
    return shared_->failure;
}

std::string WalletPoller::failureMessage() const {
    std::lock_guard lock(shared_->mu);
    return shared_->failureMessage;
}

void WalletPoller::run(std::shared_ptr<Shared> shared, Generation generation, TransferAbort abort,
                       WalletJob job, Sink sink) {
    // Every service call of this run, the completion's included, ends once the run is abandoned.
    const ScopedTransferAbort abortable(abort);
    auto adopt = [&shared](std::int32_t retryAfter) {
        if (retryAfter > 0) {
            shared->interval.store(std::max<int>(retryAfter, kMinInterval));
        }
    };
    // Handles one answer; true when the run ends.
    auto handle = [&](const WalletPollResult& result, const WalletStart& started) {
        const bool scanned = result.status == WalletPollStatus::AuthenticationPending ||
                             result.status == WalletPollStatus::Authenticated ||
                             result.status == WalletPollStatus::Aborted;
        {
            std::lock_guard lock(shared->mu);
            if (shared->current != generation) {
                return true;  // abandoned: what it found goes nowhere
            }
            if (scanned) {
                shared->codeScanned.store(true);
            }
            adopt(result.retryAfter);
            if (result.status == WalletPollStatus::Authenticated) {
                // Decided under the lock that abandon() takes: from here on the run is not
                // abandoned, so the completion's result is always delivered.
                shared->completing = true;
            }
        }
        if (result.status == WalletPollStatus::Authenticated) {
            if (started.complete) {
                started.complete();  // a failure goes to the handler below: the end is Abort
            }
            sink.end(generation, End::Ok);
            return true;
        }
        sink.show(generation, result);
        if (result.status == WalletPollStatus::Aborted) {
            return true;
        }
        if (result.status == WalletPollStatus::Expired) {
            // A new code comes only from "Refresh the code", which starts another run.
            std::unique_lock lock(shared->mu);
            shared->wake.wait(lock, [&] { return shared->current != generation; });
            return true;
        }
        return false;
    };
    std::exception_ptr failure;
    std::string message;
    try {
        WalletStart started = job.start();
        if (!started.poll) {
            throw InternalErrorException("Wallet polling callback is not configured");
        }
        {
            std::lock_guard lock(shared->mu);
            if (shared->current == generation) {
                adopt(started.first.retryAfter);
                shared->interval.store(std::max(shared->interval.load(), kMinInterval));
            }
        }
        if (handle(started.first, started)) {
            return;
        }
        for (;;) {
            {
                std::unique_lock lock(shared->mu);
                shared->wake.wait_for(lock, std::chrono::milliseconds(shared->interval.load()),
                                      [&] { return shared->current != generation; });
                if (shared->current != generation) {
                    return;
                }
            }
            if (handle(started.poll(), started)) {
                return;
            }
        }
    } catch (...) {
        failure = std::current_exception();
        try {
            throw;
        } catch (const OvikException& e) {
            message = e.getMessage();
        } catch (const std::exception& e) {
            message = e.what();
        } catch (...) {
        }
    }
    // Out of the handler, so this thread's only reference to the exception is `failure`, which
    // it hands over whole: the exception is never released here while the flow still reads it.
    {
        std::lock_guard lock(shared->mu);
        if (shared->current != generation) {
            return;  // abandoned: no one waits for this failure (it is often the abort itself)
        }
        shared->failure = std::move(failure);
        shared->failureMessage = message.empty() ? "Unknown polling error" : message;
    }
    sink.end(generation, End::Abort);
}

std::string verificationCode(const std::vector<std::string>& hashes) {
    if (hashes.empty()) {
        return {};
    }
    std::string digest;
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
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 5; ++i) {
        bits = (bits << 8) | (i < digest.size() ? static_cast<unsigned char>(digest[i]) : 0u);
    }
    static constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    std::string code;
    for (int shift = 35; shift >= 0; shift -= 5) {
        code += kAlphabet[(bits >> shift) & 0x1F];
        if (code.size() == 4) {
            code += '-';
        }
    }
    return code;
}

}  // namespace ovik::pcsign
