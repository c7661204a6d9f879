/*
 * Signs a local tool's document hashes through the remote service, consenting either in the wallet
 * app or with the eID card and its PIN; signDocuments picks the way from the certificate's service
 * policy. Both ways get every signature from one service call, and postSignatures checks the list
 * before posting signatures_ready. The wallet way needs a cached wallet session and leaves the
 * polling to the dialog's poller. The eID way may log in again, and when the service then issues a
 * different certificate it stops with ExpiredCredentialsException, leaving the new one in
 * SigningAction.pending.
 */
#include "flows/signing.h"

#include <memory>

#include "backend/auth_api.h"
#include "backend/backend_response.h"
#include "backend/sign_api.h"
#include "card/card_mgr.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "core/app_state.h"
#include "core/errors.h"
#include "core/translate.h"
#include "flows/busy_call.h"
#include "flows/flow_guard.h"
#include "vcard/cert_cache.h"

namespace ovik::pcsign {
namespace {

// The service signs every hash at once and answers with a list: only a list that pairs one
// signature with each document may reach the tool. Anything else is the service's fault (and the
// reason is logged, never a hash or a signature).
void postSignatures(const std::vector<std::string>& signatures, std::size_t documents) {
    std::string reason;
    if (signatures.size() != documents) {
        reason = std::to_string(signatures.size()) + " signature(s) for " +
                 std::to_string(documents) + " document(s)";
    }
    // The loop runs only while no reason is found, so a count mismatch wins and only the first
    // empty signature is reported, numbered from 1: an empty second of three reads "document 2 of
    // 3".
    for (std::size_t i = 0; reason.empty() && i < signatures.size(); ++i) {
        if (signatures[i].empty()) {
            reason = "an empty signature for document " + std::to_string(i + 1) + " of " +
                     std::to_string(documents);
        }
    }
    if (!reason.empty()) {
        logMessage("The service's signing answer is refused: " + reason, Error);
        throw ServerException(tr("Couldn't parse the server response"), 0, kConsentAndSignCode);
    }
    state::postEvent(state::signatures_ready{signatures});
}

// The wallet dialog's work for a signing consent: the consent request, the polls of its poll
// session, and on Authenticated the signatures into *result. "Refresh the code" starts a new
// consent.
WalletJob walletConsentJob(const std::string& authSessionId, std::vector<SignHashData> docs,
                           std::shared_ptr<std::vector<std::string>> result) {
    WalletJob job;
    // The job runs later on the poller's thread, so it owns copies of the session id and
    // documents. The shared result outlives an abandoned run whose thread the keeper still holds.
    job.start = [authSessionId, docs = std::move(docs), result] {
        const WalletConsentData consent = getDataToConsentWithWallet(authSessionId, docs);
        const std::string pollId = consent.pollSessionId;
        WalletStart started;
        started.first = pollWallet(pollId);
        started.poll = [pollId] { return pollWallet(pollId); };
        // On Authenticated the consent is signed with empty certificate and card-signature
        // arguments and the poll session id; the list lands in *result for signWithWallet to read.
        started.complete = [consent, result] {
            *result = consentAndSignHashes(consent.consentSessionId, {}, {}, consent.pollSessionId);
        };
        return started;
    };
    return job;
}

std::vector<std::string> signWithWallet(FlowContext& ctx, const CertPtr& certificate,
                                        const std::vector<SignHashData>& docs) {
    // Throws before any dialog opens when no usable wallet session is cached.
    const SessionPtr session = walletSessionFor(ctx, certificate);
    auto signatures = std::make_shared<std::vector<std::string>>();
    WalletRequest request;
    request.mode = PollingMode::SignDocuments;
    request.documents = docs;
    request.job = walletConsentJob(session->sessionId(), docs, signatures);
    const WalletOutcome outcome = ctx.ui.runWallet(request);
    // Ok leaves the signatures in *signatures; Abort rethrows the run's failure when it has one;
    // every other result counts as the user cancelling.
    switch (outcome.result) {
        case DialogResult::Ok:
            break;
        case DialogResult::Abort:
            if (outcome.failure) {
                std::rethrow_exception(outcome.failure);
            }
            throw InternalErrorException("Unknown polling error");
        default:
            throw UserCancelledException("User cancelled signing");
    }
    postSignatures(*signatures, docs.size());
    if (Settings::get().isPrivacyEnabled()) {
        // The wallet confirms each use in privacy mode: the next signing needs a new retrieval.
        ctx.cache.forget(certificate);
        ctx.privacyTimer.stop();
    }
    return *signatures;
}

std::vector<std::string> signWithEid(FlowContext& ctx, const CertPtr& certificate,
                                     const std::vector<SignHashData>& docs, SigningAction action) {
    const CertPtr identity = ctx.cache.findIdentityOf(certificate);
    if (!identity) {
        throw CertificateMismatchException(tr("Unknown sign certifcate"));
    }
    // Set through the reference before any service call, so the caller knows the card in use even
    // when this throws.
    action.identity = identity;
    SessionPtr session = ctx.cache.findSession(identity);
    // The session is reused only when it expires more than kSigningSessionMarginSeconds (300) from
    // now; expiring at now + 200 means a new login.
    if (!session || session->expiration() < ctx.now() + kSigningSessionMarginSeconds) {
        session = loginWithEid(ctx, identity);
        CertPtr renewed = fetchCertificate(ctx, session, identity, false);
        // A renewed certificate that differs from the one the tool asked for is parked in pending
        // and the signing stops; it is installed once the state returns to idle.
        if (!renewed->isSame(certificate)) {
            action.pending = std::move(renewed);
            throw ExpiredCredentialsException();
        }
    }
    const EidConsentData consent =
        busyCall(ctx.ui, [&] { return getDataToConsentWithEid(session->sessionId(), docs); });
    // Read before the card signature, whose dialog the keypad takes over.
    const bool pinpad = ctx.cards.getPinpadState(identity);
    const std::string cardSignature =
        askCardSignature(ctx, identity, consent.hashToSign, CardSignPurpose::Signing);
    std::vector<std::string> signatures = busyCall(ctx.ui, [&] {
        return consentAndSignHashes(consent.consentSessionId, identity->der, cardSignature, {});
    });
    postSignatures(signatures, docs.size());
    if (pinpad) {
        // The keypad had the user's attention; the tool's window lost the foreground to nothing.
        ctx.ui.bringParentToFront();
    }
    return signatures;
}

}  // namespace

SessionPtr walletSessionFor(FlowContext& ctx, const CertPtr& certificate) {
    const SessionPtr session = ctx.cache.findSession(certificate);
    const CertPtr wallet = ctx.cache.findWalletIdentity();
    const std::int64_t now = ctx.now();
    // The certificate must be the cached wallet identity, its session usable at now, and the
    // certificate not past notAfter; any failing condition throws.
    if (session && wallet && wallet->isSame(certificate) && sessionUsable(session, now) &&
        certificate->notAfter >= now) {
        return session;
    }
    throw InternalErrorException(
        tr("Missing wallet session for signing. Please retrieve your Walleto certificate again."));
}

void shortenHashes(std::vector<SignHashData>& docs, const CertPtr& certificate) {
    // -1 (no elliptic-curve key) read as unsigned is no limit at all.
    const auto limit = static_cast<std::uint32_t>(certificate->ecKeyBytes);
    for (SignHashData& doc : docs) {
        // With ecKeyBytes 32 a 48-byte hash keeps its first 32 bytes; shorter hashes are left as
        // they are.
        if (doc.hash.size() > limit) {
            doc.hash.resize(limit);
        }
    }
}

std::vector<std::string> signDocuments(FlowContext& ctx, const BulkSignData& data,
                                       SigningAction action) {
    const CertPtr certificate = OvikCertificate::create(data.certificate, 0xFFFFFFFF);
    purgeStaleWalletCache(ctx);
    // A copy, since the hashes may be shortened and data is const.
    std::vector<SignHashData> docs = data.docs;
    shortenHashes(docs, certificate);
    std::vector<std::string> signatures = certificate->servicePolicy == 2
                                              ? signWithWallet(ctx, certificate, docs)
                                              : signWithEid(ctx, certificate, docs, action);
    // Reached only on success; an exception skips it.
    ctx.ui.returnForeground();
    return signatures;
}

void runSigningAction(FlowContext& ctx, const BulkSignData& data, SigningAction action) {
    // The returned signatures are dropped here, because signDocuments has already posted them.
    runFlowGuarded(ctx.ui, kSigningContext, [&] { signDocuments(ctx, data, action); });
}

}  // namespace ovik::pcsign
