#pragma once
// The certificate retrieval: choose the means, authenticate or reuse a cached session, make sure
// the account exists, obtain the remote signing certificate and install it as a virtual card.
#include "flows/building_blocks.h"

namespace ovik::pcsign {

// The remote signing certificate, or empty for a pipe request whose cards all have a usable
// virtual card already.
CertPtr retrieveCertificate(FlowContext& ctx, bool fromPipe);

// The handler of a started retrieval action: runs retrieveCertificate and ends the action with
// certificate_retrieved, action_cancelled or action_failed (context 1200).
void runRetrieveAction(FlowContext& ctx, bool fromPipe);

}  // namespace ovik::pcsign
