#pragma once
// The signing of document hashes for a local signing tool: the user consents with the eID card and
// its PIN or in the wallet app, depending on how the signing certificate was issued, and the
// remote service signs every hash at once.
#include <string>
#include <vector>

#include "flows/building_blocks.h"
#include "ipc/sign_documents.h"

namespace ovik::pcsign {

// An eID consent reuses a cached session only while it stays valid this long: the PIN dialog and
// the two service calls must fit in it.
inline constexpr std::int64_t kSigningSessionMarginSeconds = 300;

// What the signing action leaves for the moment the state returns to idle. identity: the eID card
// in use (its card events are left alone meanwhile); pending: a renewed certificate to install.
struct SigningAction {
    CertPtr& identity;
    CertPtr& pending;
};

// The cached wallet session for a wallet-issued certificate; InternalErrorException when there is
// none that may still be used.
SessionPtr walletSessionFor(FlowContext& ctx, const CertPtr& certificate);

// Each hash longer than the certificate's elliptic-curve key is cut to the key's size: the
// signature is made over the leftmost bits only, as ECDSA does with a longer digest.
void shortenHashes(std::vector<SignHashData>& docs, const CertPtr& certificate);

// Gets the user's consent and the signatures, posts signatures_ready with them (in document
// order) and returns them.
std::vector<std::string> signDocuments(FlowContext& ctx, const BulkSignData& data,
                                       SigningAction action);

// The handler of a started signing action: runs signDocuments and ends the action with
// signatures_ready, action_cancelled or action_failed (context 1300).
void runSigningAction(FlowContext& ctx, const BulkSignData& data, SigningAction action);

}  // namespace ovik::pcsign
