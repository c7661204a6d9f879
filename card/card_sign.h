#pragma once
// One card signature attempt as the PIN dialogs see it: the card monitor's outcome, exception or
// not, folded into a plain result that a worker thread can hand to the GUI thread.
#include <cstdint>
#include <string>

#include "card/ovik_certificate.h"

namespace ovik::pcsign {

struct CardSignResult {
    bool ok = false;
    bool pinIncorrect = false;  // attempts remain, or their number is unknown
    bool pinLocked = false;
    bool cancelled = false;  // UserCancelledException: cancelled on the reader, card gone
    std::int32_t remainingAttempts = -1;  // -1 unknown, 0 locked
    std::string signature;                // when ok
    std::string errorText;                // UTF-8 text of the exception, empty when none
};

// CardMgr::signHash with the typed PIN. The PIN is wiped before returning, however it ends.
CardSignResult signWithPin(const std::string& data, std::string pin, const CertPtr& certificate);

}  // namespace ovik::pcsign
