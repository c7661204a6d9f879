/*
 * Runs a PIN-pad signature on a worker. StartSigning moves everything into a detached thread that
 * holds an OperationToken, pinpadSigningLoop calls signWithPinpad until it ends, and each status
 * and the final outcome are posted through the Target to the GUI thread.
 */
#include "card/pinpad_signing.h"

#include <chrono>
#include <thread>
#include <utility>

#include "card/card_mgr.h"
#include "card/pinpad_counter.h"

namespace ovik::pcsign::pinpad {
namespace {

// A locked card or a failing reader answers at once; the pause keeps the loop from spinning.
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// Failures retried without telling the user, as a reader's keypad dialogue may stumble.
constexpr int kSilentRetries = 3;

}  // namespace

CardSignResult signWithPinpad(const std::string& data, const CertPtr& certificate) {
    return foldCardSign([&] {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(data.data());
        return CardMgr::instance().signHashPinpad(certificate, ByteView(bytes, data.size()));
    });
}

CardSignResult pinpadSigningLoop(const std::string& data, const CertPtr& certificate,
                                 const Report& report) {
    int retries = 0;
    for (;;) {
        CardSignResult result = signWithPinpad(data, certificate);
        if (result.ok || result.cancelled) {
            return result;
        }
        // Any failure with the card no longer present ends the loop as a cancel, so pulling the
        // card is how a stuck dialogue stops.
        if (!CardMgr::instance().isPresent(certificate)) {
            result.cancelled = true;
            return result;
        }
        if (result.pinIncorrect) {
            report(SigningStatus::PinIncorrect, result.remainingAttempts);
            // A wrong PIN neither pauses nor uses up a silent retry; the reader prompts again at
            // once.
            continue;
        }
        if (result.pinLocked) {
            report(SigningStatus::PinLocked, 0);
        } else if (retries < kSilentRetries) {
            // retries is never reset, so after three silent failures every later non-PIN failure
            // is reported, even with wrong PINs in between.
            ++retries;
        } else {
            report(SigningStatus::Error, -1);
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

void StartSigning(Target target, std::string data, CertPtr certificate,
                  std::function<void(std::string signature)> onSuccess, std::function<void()> onEnd,
                  std::function<void(SigningStatus status, int number)> onStatus) {
    OperationToken token;
    // Everything the worker owns, the token included, goes when the thread ends.
    std::thread([target = std::move(target), data = std::move(data),
                 certificate = std::move(certificate), onSuccess = std::move(onSuccess),
                 onEnd = std::move(onEnd), onStatus = std::move(onStatus),
                 token = std::move(token)]() mutable {
        // Copies onStatus into each posted call, so the call stays usable after the worker and its
        // captures are gone.
        const Report report = [&](SigningStatus status, int number) {
            if (target && onStatus) {
                target([onStatus, status, number] { onStatus(status, number); });
            }
        };
        CardSignResult result = pinpadSigningLoop(data, certificate, report);
        // Without a target the outcome is dropped, though the loop has already ended.
        if (!target) {
            return;
        }
        if (result.ok) {
            target([onSuccess, signature = std::move(result.signature)] {
                if (onSuccess) {
                    onSuccess(signature);
                }
            });
        } else {
            target([onEnd] {
                if (onEnd) {
                    onEnd();
                }
            });
        }
    }).detach();
}

}  // namespace ovik::pcsign::pinpad
