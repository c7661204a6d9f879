#pragma once
// The steps that the retrieval, the account information and the signing flows are made of. All
// run on the GUI thread and may show modal dialogs through the context's FlowUi.
#include <cstdint>
#include <memory>

#include "card/ovik_certificate.h"
#include "flows/flow_context.h"

namespace ovik::pcsign {

class AuthSession;
using SessionPtr = std::shared_ptr<AuthSession>;

// A cached session or certificate is reused only while it stays valid this long.
inline constexpr std::int64_t kValidityMarginSeconds = 900;
bool sessionUsable(const SessionPtr& session, std::int64_t now);
bool certificateUsable(const CertPtr& certificate, std::int64_t now);

// UserCancelledException for a signing tool's request while the user wants no window of scrivo
// to open on its own ("Don't show scrivo automatically"); decided before anything is shown.
void refuseHiddenPipeRequest(bool fromPipe);
// purpose: 1 retrieval, 0 account information. Wallet or Eid; UserCancelledException when the
// home dialog is left without a choice.
Means chooseAuthenticationMeans(FlowContext& ctx, int purpose, bool fromPipe);
// The eID card to log in with, or empty: a pipe request with several cards that all have a
// usable virtual card already.
CertPtr selectCard(FlowContext& ctx, bool fromPipe);
// Challenge, PIN dialog, authentication; the session is cached for the card.
SessionPtr loginWithEid(FlowContext& ctx, const CertPtr& card);
// The card's signature over data through the PIN dialog of the purpose.
std::string askCardSignature(FlowContext& ctx, const CertPtr& card, const std::string& data,
                             CardSignPurpose purpose);

struct WalletLogin {
    SessionPtr session;  // set when the login succeeded
    bool walletReached = false;
};
// The wallet dialog for a login at the level. On a cancellation after the code was scanned, the
// UserCancelledException carries walletReached through reached (when given).
SessionPtr loginWithWallet(FlowContext& ctx, AuthenticationSecurityLevel level,
                           bool* reached = nullptr);
// The work of the wallet dialog for a login: getMeans, getMeanData, the polls, and on
// Authenticated authenticateWithWallet into *result.
WalletJob walletLoginJob(AuthenticationSecurityLevel level, std::shared_ptr<SessionPtr> result);

// getSignatureInfo, parsed; with install the session and certificate are cached (under the card,
// or for the wallet under the certificate itself) and the virtual card inserted. On the GUI
// thread, as a busy call.
CertPtr fetchCertificate(FlowContext& ctx, const SessionPtr& session, const CertPtr& identity,
                         bool install);
// The same on the calling thread (a dialog's worker): touches neither ctx.ui nor a window.
CertPtr fetchCertificateHere(FlowContext& ctx, const SessionPtr& session, const CertPtr& identity,
                             bool install);
// ctx.insertVirtualCard for a certificate at hand, as a busy call (it waits for the store).
void installCertificate(FlowContext& ctx, const CertPtr& certificate, bool is_DIW);

// Forgets the cached wallet identity and stops the privacy timer.
void purgeWalletCache(FlowContext& ctx);
// A wallet login at the stored level that replaces the cached wallet login: the cache holds one
// wallet identity at most (signing finds its session by it). A cancellation after the code was
// scanned forgets the cached one too.
SessionPtr loginWithWalletReplacingCache(FlowContext& ctx);
// Once a wallet certificate has been obtained: in privacy mode the cached wallet identity is kept
// for kPrivacyInterval only.
void armPrivacyTimer(FlowContext& ctx);
// How long a wallet identity stays cached in privacy mode.
inline constexpr std::chrono::milliseconds kPrivacyInterval{900000};
// Keeps the cached wallet identity only while its session passes the margin and its certificate
// has not expired.
void purgeStaleWalletCache(FlowContext& ctx);

// The notification and the certificate-downloaded dialog.
void showCertificateDownloaded(FlowContext& ctx, const CertPtr& certificate, Means means);

}  // namespace ovik::pcsign
