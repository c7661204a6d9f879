#pragma once
// Creating the account of a user who has none, called by the retrieval and the account flows
// when the service reports no active account.
#include <string>

#include "flows/building_blocks.h"

namespace ovik::pcsign {

// Returns the session to go on with; UserCancelledException when the user leaves the wizard.
// card is empty for the wallet; nationalNumber is the account status's.
SessionPtr runOnboarding(FlowContext& ctx, Means means, const CertPtr& card,
                         const SessionPtr& session, const std::string& nationalNumber);

}  // namespace ovik::pcsign
