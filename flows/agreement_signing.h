#pragma once
// What step 3 of the wizard signs the agreement with: the wallet app's poll job, or the state of
// the card's reader before the PIN dialog opens. The service calls and the card monitor stay here;
// the step only runs the wallet dialog or the PIN dialog with them.
#include <functional>
#include <optional>

#include "flows/flow_ui.h"

namespace ovik::pcsign {

class CardMgr;

// One wallet dialog of the step: its job, and whether the user refused in the app (read after the
// dialog returned).
struct AgreementWalletRun {
    WalletJob job;
    std::function<bool()> refusedInApp;
};

struct AgreementWork {
    // The wallet: a new run for each wallet dialog.
    std::function<AgreementWalletRun()> wallet;
    // The eID: empty when no reader holds the card any more, else whether its reader has a PIN
    // pad.
    std::function<std::optional<bool>()> cardReader;
};

// The work over the signing's session and card, with the given card monitor or the process-wide
// one.
AgreementWork agreementWork(const AgreementSigning& signing, CardMgr& cards);
AgreementWork agreementWork(const AgreementSigning& signing);

}  // namespace ovik::pcsign
