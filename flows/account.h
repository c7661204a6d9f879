#pragma once
// "Account info" from the tray: authenticate, make sure the account and the remote signing
// certificate exist, and show the account dialog.
#include <string>

#include "flows/building_blocks.h"

namespace ovik::pcsign {

// Returns once the account dialog has been closed. UserCancelledException when the user leaves
// before it; a failure to fetch the certificate is shown (context 1400) and the dialog opens
// without one.
void accountInformation(FlowContext& ctx);

// The handler of a started account action: runs accountInformation and ends the action with
// account_closed, action_cancelled or action_failed (context 1400).
void runAccountAction(FlowContext& ctx);

// The signed subscriber agreement of the session's account ("Download agreement"). An empty
// answer is no agreement (saving it would look like a success): ServerException then.
std::string signedAgreementOf(const std::string& sessionId);

}  // namespace ovik::pcsign
