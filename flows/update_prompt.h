#pragma once
// The update question at the start of a retrieval or an account request.
#include "flows/flow_context.h"

namespace ovik::pcsign {

// Refreshes the update status and, for an important or a required update, asks the user.
// Returns when the request may go on; UserCancelledException when it must stop (the user chose
// to update, or this version is no longer supported). A versions file that cannot be read is
// logged and the last known status is used.
void promptForUpdate(FlowContext& ctx);

}  // namespace ovik::pcsign
