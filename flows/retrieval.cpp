/*
 * Retrieves the remote signing certificate with the wallet or an eID card, running onboarding
 * first when the service reports no active account. retrieveCertificate picks the means, delegates
 * to a helper for that means, then reports the result and returns the foreground.
 * runRetrieveAction wraps it so that success posts certificate_retrieved and any failure is ended
 * by runFlowGuarded.
 */
#include "flows/retrieval.h"

#include "backend/account_api.h"
#include "card/card_mgr.h"
#include "config/settings.h"
#include "core/app_state.h"
#include "core/errors.h"
#include "flows/busy_call.h"
#include "flows/flow_guard.h"
#include "flows/onboarding.h"
#include "flows/update_prompt.h"
#include "vcard/cert_cache.h"

namespace ovik::pcsign {
namespace {

CertPtr retrieveWithWallet(FlowContext& ctx) {
    SessionPtr session = loginWithWalletReplacingCache(ctx);
    const AccountStatus status = busyCall(ctx.ui, [&] {
        return getAccountStatus(session->sessionId(), Settings::get().getLanguage());
    });
    if (!status.active) {
        // Onboarding may hand back a different session, such as one at a raised wallet level, and
        // the certificate is fetched with that one.
        session = runOnboarding(ctx, Means::Wallet, nullptr, session, status.rrnr);
    }
    CertPtr certificate = fetchCertificate(ctx, session, nullptr, true);
    armPrivacyTimer(ctx);
    return certificate;
}

CertPtr retrieveWithEid(FlowContext& ctx, const CertPtr& card) {
    SessionPtr session = ctx.cache.findSession(card);
    // A cached session that is unusable at the current time is dropped with the card's cache
    // entries, and a fresh eID login replaces it.
    if (!sessionUsable(session, ctx.now())) {
        ctx.cache.forget(card);
        session = loginWithEid(ctx, card);
    }
    const AccountStatus status = busyCall(ctx.ui, [&] {
        return getAccountStatus(session->sessionId(), Settings::get().getLanguage());
    });
    if (!status.active) {
        session = runOnboarding(ctx, Means::Eid, card, session, status.rrnr);
        // A new account has no usable cached certificate, so the certificate is fetched without a
        // cache lookup.
        return fetchCertificate(ctx, session, card, true);
    }
    CertPtr cached = ctx.cache.findCertificate(card);
    // A still usable cached certificate is installed again, with no fetch from the service.
    if (certificateUsable(cached, ctx.now())) {
        installCertificate(ctx, cached, false);
        return cached;
    }
    return fetchCertificate(ctx, session, card, true);
}

}  // namespace

CertPtr retrieveCertificate(FlowContext& ctx, bool fromPipe) {
    refuseHiddenPipeRequest(fromPipe);
    // Expired entries go before any cache lookup in the helpers.
    ctx.cache.purgeExpired();
    promptForUpdate(ctx);
    const Means means = chooseAuthenticationMeans(ctx, 1, fromPipe);
    CertPtr certificate;
    if (means == Means::Wallet) {
        certificate = retrieveWithWallet(ctx);
    } else {
        const CertPtr card = selectCard(ctx, fromPipe);
        if (!card) {
            // Every card already has its virtual card: nothing to show, nothing to switch.
            return nullptr;
        }
        certificate = retrieveWithEid(ctx, card);
    }
    // Pipe requests skip the downloaded dialog; the client receives the certificate through the
    // state event.
    if (!fromPipe) {
        showCertificateDownloaded(ctx, certificate, means);
    }
    ctx.ui.returnForeground();
    return certificate;
}

void runRetrieveAction(FlowContext& ctx, bool fromPipe) {
    runFlowGuarded(ctx.ui, kRetrievalContext, [&] {
        CertPtr certificate = retrieveCertificate(ctx, fromPipe);
        // The certificate is null when no card was selected, and it is posted all the same.
        state::postEvent(state::certificate_retrieved{std::move(certificate)});
    });
}

}  // namespace ovik::pcsign
