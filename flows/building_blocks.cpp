/*
 * Implements the steps the flows are built from: picking the authentication means, choosing an eID
 * card, logging in by PIN signature or by wallet polling, fetching and installing the remote
 * certificate, and keeping the cached wallet entry and its privacy timer in step. Service calls
 * made from the GUI thread go through busyCall so events keep being handled, while
 * fetchCertificateHere does the same work on whatever thread calls it. Sessions and certificates
 * are cached in ctx.cache under the eID card's certificate, or for the wallet under the fetched
 * certificate itself. A dialog left without a result is thrown as UserCancelledException, so each
 * step either returns its result or ends the flow.
 */
#include "flows/building_blocks.h"

#include <ctime>
#include <mutex>

#include "backend/account_api.h"
#include "backend/auth_api.h"
#include "backend/sign_api.h"
#include "backend/update_check.h"
#include "card/card_mgr.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/translate.h"
#include "flows/busy_call.h"
#include "flows/card_events.h"
#include "vcard/cert_cache.h"
#include "vcard/cert_cache_store.h"

namespace ovik::pcsign {

// Binds the process-wide card monitor and certificate cache to the caller's FlowUi and privacy
// timer; now() reads seconds since the epoch and the date comes from the local calendar.
FlowContext defaultFlowContext(FlowUi& ui, PrivacyTimerControl& privacyTimer) {
    return FlowContext{
        ui,
        CardMgr::instance(),
        CertCache::instance(),
        privacyTimer,
        [] { return static_cast<std::int64_t>(std::time(nullptr)); },
        [] {
            const std::time_t t = std::time(nullptr);
            // struct tm counts years from 1900 and months from 0, hence the +1900 and +1 before
            // building the civil year_month_day.
            std::tm local{};
            localtime_r(&t, &local);
            return std::chrono::year_month_day{
                std::chrono::year{local.tm_year + 1900},
                std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
        },
        [](const std::string& der, const std::string& subCaDer, const std::string& rootCaDer,
           bool is_DIW) { insertVirtualCard(der, subCaDer, rootCaDer, is_DIW); },
    };
}

// The margin keeps an entry from expiring mid-flow: with now 10000, a session expiring at 10900
// passes and one at 10899 is refused; a null session is never usable.
bool sessionUsable(const SessionPtr& session, std::int64_t now) {
    return session && session->expiration() >= now + kValidityMarginSeconds;
}

bool certificateUsable(const CertPtr& certificate, std::int64_t now) {
    return certificate && certificate->notAfter >= now + kValidityMarginSeconds;
}

void refuseHiddenPipeRequest(bool fromPipe) {
    // Checked before any dialog, so a pipe request with the hide setting on ends as a cancellation
    // and no window opens.
    if (fromPipe && Settings::get().getHideUiForCertificateRetrieval()) {
        throw UserCancelledException();
    }
}

Means chooseAuthenticationMeans(FlowContext& ctx, int purpose, bool fromPipe) {
    Settings& settings = Settings::get();
    const AuthenticationMethod method = settings.getAuthenticationMethod();
    // Runs as a busy call; the same answer feeds both the shortcut below and the home dialog's
    // wallet and eID switches.
    const AvailableMeans means =
        busyCall(ctx.ui, [] { return getMeans(AuthenticationSecurityLevel::Substantial); });
    // The stored preference decides only while the service enables that means; otherwise the home
    // dialog asks.
    if (method == AuthenticationMethod::Eid && means.eidEnabled) {
        return Means::Eid;
    }
    if (method == AuthenticationMethod::Wallet && means.walletEnabled) {
        return Means::Wallet;
    }
    const Means chosen = ctx.ui.chooseMeans(HomeRequest{purpose, fromPipe, means.walletEnabled,
                                                        means.eidEnabled, cachedUpdateStatus()});
    if (chosen != Means::Wallet && chosen != Means::Eid) {
        throw UserCancelledException();
    }
    return chosen;
}

CertPtr selectCard(FlowContext& ctx, bool fromPipe) {
    const std::vector<CertPtr> cards = ctx.cards.getCertificates();
    // The relay lives only for this block, so the monitor's events reach the insert-card dialog
    // just while it is up.
    if (cards.empty()) {
        CardEventRelay cardEvents(ctx.cards);
        // A card recognised after the list above was read and before the relay listened told
        // nobody: it is in the reader and the dialog is not needed.
        if (const std::vector<CertPtr> present = ctx.cards.getCertificates(); !present.empty()) {
            return present.front();
        }
        const CardChoice choice = ctx.ui.insertCard(fromPipe, cardEvents);
        if (choice.result != DialogResult::Ok || !choice.card) {
            throw UserCancelledException();
        }
        return choice.card;
    }
    if (cards.size() == 1) {
        return cards.front();
    }
    // A pipe request with several cards gets null, and no dialog, only when every card has both a
    // usable cached certificate and session; the first card lacking either forces the reader
    // choice.
    if (fromPipe) {
        const std::int64_t now = ctx.now();
        bool allInstalled = true;
        for (const CertPtr& card : cards) {
            if (!certificateUsable(ctx.cache.findCertificate(card), now) ||
                !sessionUsable(ctx.cache.findSession(card), now)) {
                allInstalled = false;
                break;
            }
        }
        if (allInstalled) {
            return nullptr;
        }
    }
    const CardChoice choice = ctx.ui.selectReader(
        cards, fromPipe, [&monitor = ctx.cards] { return monitor.getCertificates(); });
    if (choice.result != DialogResult::Ok || !choice.card) {
        throw UserCancelledException();
    }
    // The card may have been pulled while the dialog was up, so presence is checked again before
    // it is used.
    if (!ctx.cards.isPresent(choice.card)) {
        throw CardRemovedException(tr("The selected eID card was removed."));
    }
    return choice.card;
}

std::string askCardSignature(FlowContext& ctx, const CertPtr& card, const std::string& data,
                             CardSignPurpose purpose) {
    PinRequest request;
    request.purpose = purpose;
    request.card = card;
    request.data = data;
    request.pinpad = ctx.cards.getPinpadState(card);
    // Only the login purpose sets a prompt and the holder's name; other purposes leave them empty.
    if (purpose == CardSignPurpose::Login) {
        request.prompt = tr("Enter your PIN to authenticate");
        request.holderName = card->displayName;
    }
    PinOutcome outcome = ctx.ui.askPin(request);
    // Ok hands back the signature, Abort is a PIN timeout, and every other result is a
    // cancellation.
    switch (outcome.result) {
        case DialogResult::Ok:
            return std::move(outcome.signature);
        case DialogResult::Abort:
            throw TimeoutException(tr("PIN entry timed out"), 2020);
        default:
            throw UserCancelledException();
    }
}

SessionPtr loginWithEid(FlowContext& ctx, const CertPtr& card) {
    struct Challenge {
        AvailableMeans means;
        std::string data;
    };
    // Session id and challenge come in one busy call; the PIN dialog signs the challenge, and
    // authentication with the card's certificate returns the session's expiry.
    const Challenge challenge = busyCall(ctx.ui, [] {
        Challenge c{getMeans(AuthenticationSecurityLevel::Substantial), {}};
        c.data = getMeanData(c.means.sessionId, AuthMean::Eid);
        return c;
    });
    const AvailableMeans& means = challenge.means;
    const std::string signature =
        askCardSignature(ctx, card, challenge.data, CardSignPurpose::Login);
    const std::int64_t expiration = busyCall(
        ctx.ui, [&] { return authenticateWithEid(means.sessionId, card->der, signature); });
    auto session = std::make_shared<AuthSession>(means.sessionId, expiration);
    // Cached under the card, so later flows find it through findSession.
    ctx.cache.storeSession(card, session);
    return session;
}

WalletJob walletLoginJob(AuthenticationSecurityLevel level, std::shared_ptr<SessionPtr> result) {
    WalletJob job;
    // Runs on the wallet dialog's workers: start opens a session and polls once, poll repeats, and
    // complete turns the authenticated poll into a session written into the shared result.
    job.start = [level, result] {
        const AvailableMeans means = getMeans(level);
        std::string pollId = getMeanData(means.sessionId, AuthMean::Wallet);
        WalletStart started;
        started.first = pollWallet(pollId);
        started.poll = [pollId] { return pollWallet(pollId); };
        started.complete = [sessionId = means.sessionId, pollId, result] {
            const std::int64_t expiration = authenticateWithWallet(sessionId, pollId);
            *result = std::make_shared<AuthSession>(sessionId, expiration);
        };
        return started;
    };
    return job;
}

SessionPtr loginWithWallet(FlowContext& ctx, AuthenticationSecurityLevel level, bool* reached) {
    // Shared with the job's complete and read here after the dialog returned; it stays null unless
    // complete ran.
    auto result = std::make_shared<SessionPtr>();
    WalletRequest request;
    request.mode = PollingMode::Login;
    request.job = walletLoginJob(level, result);
    const WalletOutcome outcome = ctx.ui.runWallet(request);
    // Reported before the result is examined, so the caller learns it even when this function
    // throws.
    if (reached) {
        *reached = outcome.codeScanned;
    }
    switch (outcome.result) {
        case DialogResult::Ok:
            if (!*result) {
                throw InternalErrorException("Wallet polling callback is not configured");
            }
            return *result;
        case DialogResult::Abort:
            // The worker's exception, when there is one, is rethrown unchanged.
            if (outcome.failure) {
                std::rethrow_exception(outcome.failure);
            }
            throw InternalErrorException("Unknown polling error");
        default:
            throw UserCancelledException("User cancel");
    }
}

CertPtr fetchCertificate(FlowContext& ctx, const SessionPtr& session, const CertPtr& identity,
                         bool install) {
    return busyCall(ctx.ui, [&] { return fetchCertificateHere(ctx, session, identity, install); });
}

void installCertificate(FlowContext& ctx, const CertPtr& certificate, bool is_DIW) {
    busyCall(ctx.ui, [&] {
        ctx.insertVirtualCard(certificate->der, certificate->subCaDer, certificate->rootCaDer,
                              is_DIW);
    });
}

CertPtr fetchCertificateHere(FlowContext& ctx, const SessionPtr& session, const CertPtr& identity,
                             bool install) {
    const SignatureInfo info = getSignatureInfo(session->sessionId());
    Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::Substantial);
    const std::string none;
    // certificateChain[0] is taken as the sub CA and [1] as the root; a shorter chain leaves them
    // empty.
    const std::string& subCa = info.certificateChain.size() > 0 ? info.certificateChain[0] : none;
    const std::string& root = info.certificateChain.size() > 1 ? info.certificateChain[1] : none;
    CertPtr certificate =
        OvikCertificate::create(info.signingCertificate, info.maxSignatures, subCa, root);
    if (install) {
        // Without an identity (the wallet) the certificate is its own cache key and the virtual
        // card is inserted with is_DIW true.
        const CertPtr& owner = identity ? identity : certificate;
        ctx.cache.storeSession(owner, session);
        ctx.cache.storeCertificate(owner, certificate);
        ctx.insertVirtualCard(certificate->der, certificate->subCaDer, certificate->rootCaDer,
                              !identity);
    }
    return certificate;
}

void purgeWalletCache(FlowContext& ctx) {
    if (CertPtr identity = ctx.cache.findWalletIdentity()) {
        ctx.cache.forget(identity);
    }
    // Stopped even when no wallet identity was cached; eID entries stay.
    ctx.privacyTimer.stop();
}

SessionPtr loginWithWalletReplacingCache(FlowContext& ctx) {
    const AuthenticationSecurityLevel level = Settings::get().isHighSecurityLevel()
                                                  ? AuthenticationSecurityLevel::High
                                                  : AuthenticationSecurityLevel::Substantial;
    bool reached = false;
    SessionPtr session;
    try {
        session = loginWithWallet(ctx, level, &reached);
    } catch (const UserCancelledException&) {
        // The user had started in the app: whatever wallet login was cached is no longer the one
        // they want.
        if (reached) {
            purgeWalletCache(ctx);
        }
        throw;
    }
    // Only the previous wallet entry is dropped here; the new session is cached when
    // fetchCertificateHere runs with install.
    purgeWalletCache(ctx);
    return session;
}

void armPrivacyTimer(FlowContext& ctx) {
    // Stopped first so an earlier countdown never runs on; restarted only in privacy mode while a
    // wallet identity is cached.
    ctx.privacyTimer.stop();
    if (Settings::get().isPrivacyEnabled() && ctx.cache.findWalletIdentity()) {
        ctx.privacyTimer.startOnce(kPrivacyInterval);
    }
}

void purgeStaleWalletCache(FlowContext& ctx) {
    const CertPtr identity = ctx.cache.findWalletIdentity();
    if (!identity) {
        return;
    }
    const std::int64_t now = ctx.now();
    const CertPtr certificate = ctx.cache.findCertificate(identity);
    // Unlike certificateUsable, the certificate needs no margin, only to be unexpired: with now
    // 5000, notAfter 5000 keeps the entry while the session still needs an expiration of at least
    // 5900.
    if (sessionUsable(ctx.cache.findSession(identity), now) && certificate &&
        certificate->notAfter >= now) {
        return;
    }
    purgeWalletCache(ctx);
}

void showCertificateDownloaded(FlowContext& ctx, const CertPtr& certificate, Means means) {
    ctx.ui.notify(tr("Certificate Downloaded"),
                  tr("We have successfully retrieved your certificate.\nYou can now use your "
                     "active certificates."));
    ctx.ui.showCertificateDownloaded(CertDownloadedInfo{
        certificate->displayName, certificate->nationalNumber, certificate->expiryText(), means});
}

}  // namespace ovik::pcsign
