#include "flows/account.h"

#include "backend/account_api.h"
#include "config/settings.h"
#include "core/app_state.h"
#include "core/errors.h"
#include "core/translate.h"
#include "flows/busy_call.h"
#include "flows/deactivation.h"
#include "flows/flow_guard.h"
#include "flows/onboarding.h"
#include "flows/update_prompt.h"
#include "vcard/cert_cache.h"

namespace ovik::pcsign {
namespace {

struct Login {
    SessionPtr session;
    CertPtr card;    // empty for the wallet
    CertPtr cached;  // a cached certificate still usable with a cached session; else fetch
};

Login logIn(FlowContext& ctx, Means means) {
    if (means == Means::Wallet) {
        return {loginWithWalletReplacingCache(ctx), nullptr, nullptr};
    }
    Login login;
    login.card = selectCard(ctx, false);
    login.session = ctx.cache.findSession(login.card);
    const std::int64_t now = ctx.now();
    if (sessionUsable(login.session, now)) {
        CertPtr cached = ctx.cache.findCertificate(login.card);
        if (certificateUsable(cached, now)) {
            login.cached = std::move(cached);
        }
    } else {
        ctx.cache.forget(login.card);
        login.session = loginWithEid(ctx, login.card);
    }
    return login;
}

}  // namespace

void accountInformation(FlowContext& ctx) {
    ctx.cache.purgeExpired();
    promptForUpdate(ctx);
    const Means means = chooseAuthenticationMeans(ctx, 0, false);
    Login login = logIn(ctx, means);

    AccountStatus status = busyCall(ctx.ui, [&] {
        return getAccountStatus(login.session->sessionId(), Settings::get().getLanguage());
    });
    if (!status.active) {
        login.session = runOnboarding(ctx, means, login.card, login.session, status.rrnr);
        login.cached.reset();
    }

    CertPtr certificate;
    if (login.cached) {
        certificate = login.cached;
        installCertificate(ctx, certificate, false);
    } else {
        try {
            certificate = fetchCertificate(ctx, login.session, login.card, true);
            if (means == Means::Wallet) {
                armPrivacyTimer(ctx);
            }
        } catch (const OvikException& e) {
            // The dialog still shows the account; an eID user can retry the certificate there.
            ctx.ui.showErrorModal(e, kAccountContext);
        }
    }

    AccountInfoRequest request;
    request.fullName = status.fullName;
    request.accountNationalNumber = status.rrnr;
    request.identity = login.card;
    request.session = login.session;
    request.certificate = certificate;
    // Both run on the dialog's worker thread: they reach only the service, the cache (locked),
    // the settings (locked) and the virtual reader, never a window. fetchCertificateHere does not
    // touch the context's FlowUi, so the copy of the context is safe to use there.
    request.retrieveCertificate = [ctx, session = login.session, card = login.card]() mutable {
        return fetchCertificateHere(ctx, session, card, true);
    };
    request.deactivate = [sessionId = login.session->sessionId(),
                          &cache = ctx.cache](const std::string& nationalNumber) {
        deactivateAccount(sessionId, nationalNumber,
                          [&cache](const std::string& number) { cache.forgetUser(number); });
    };
    request.signedAgreement = [sessionId = login.session->sessionId()] {
        return signedAgreementOf(sessionId);
    };
    ctx.ui.showAccountInfo(request);
}

std::string signedAgreementOf(const std::string& sessionId) {
    std::string document = getSignedAgreementFile(sessionId);
    if (document.empty()) {
        throw ServerException(tr("The signed agreement is empty"), 0, 0);
    }
    return document;
}

void runAccountAction(FlowContext& ctx) {
    runFlowGuarded(ctx.ui, kAccountContext, [&] {
        accountInformation(ctx);
        state::postEvent(state::account_closed{});
    });
}

}  // namespace ovik::pcsign
