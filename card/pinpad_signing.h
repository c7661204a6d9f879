#pragma once
// A signature with the PIN typed on the reader's own keypad. The login blocks for as long as the
// user needs and only the reader (or pulling the card) can end it, so it runs on a worker thread
// that retries the way the keypad dialogue needs and reports progress to a dialog.
#include <functional>
#include <string>

#include "card/card_sign.h"
#include "card/ovik_certificate.h"

namespace ovik::pcsign::pinpad {

enum class SigningStatus : int {
    PinIncorrect = 0,  // with the remaining attempts (-1 unknown, 0 blocked)
    PinLocked = 1,     // with 0
    Error = 2,         // with -1
};

// Called on the thread that runs the loop.
using Report = std::function<void(SigningStatus status, int number)>;

// Where the worker's calls go: runs a call on the GUI thread for as long as the window it stands
// for exists, and drops it afterwards (a dialog builds it from its worker link).
using Target = std::function<void(std::function<void()> call)>;

// CardMgr::signHashPinpad, its outcome mapped as signWithPin maps signHash's.
CardSignResult signWithPinpad(const std::string& data, const CertPtr& certificate);

// Signs until the card signed, the user cancelled on the reader or the card is gone. A wrong PIN
// is reported and retried at once; a locked PIN is reported every 100 ms; any other failure is
// retried silently three times, then reported every 100 ms. Blocks; never throws.
CardSignResult pinpadSigningLoop(const std::string& data, const CertPtr& certificate,
                                 const Report& report);

// Runs the loop on a detached worker that counts as a PIN-pad operation while it lives. The
// callbacks (each may be empty) run on the GUI thread through `target`: onStatus for each report,
// then onSuccess with the signature or onEnd when the loop ended without one.
void StartSigning(Target target, std::string data, CertPtr certificate,
                  std::function<void(std::string signature)> onSuccess, std::function<void()> onEnd,
                  std::function<void(SigningStatus status, int number)> onStatus);

}  // namespace ovik::pcsign::pinpad
