#pragma once
// The virtual cards follow the eID cards: a cached remote certificate comes back when its card is
// recognised and goes when the card leaves; and when an action ends, its identity's card is
// brought up to date. All on the GUI thread (the card monitor's callbacks only queue these).
#include "flows/flow_context.h"

namespace ovik::pcsign {

// card: the recognised card; actionIdentity: the running signing action's card (left alone).
// A failure of the installation is shown in the error dialog without an action context.
void onCardRecognized(FlowContext& ctx, const CertPtr& card, const CertPtr& actionIdentity);
// Removes the cached certificate of the card from the store and ejects its virtual card; errors
// are ignored.
void onCardEjected(FlowContext& ctx, const CertPtr& card, const CertPtr& actionIdentity);
// When the state returns to idle: the action's identity gets its pending certificate installed,
// or its virtual card removed when the card has gone; both are cleared and expired entries
// purged. An OvikException is shown (no action context); other failures propagate after the
// clean-up.
void upkeepAtIdle(FlowContext& ctx, CertPtr& actionIdentity, CertPtr& pendingCertificate);

}  // namespace ovik::pcsign
