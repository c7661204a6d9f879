#include "flows/agreement_signing.h"

#include <atomic>
#include <utility>

#include "backend/account_api.h"
#include "card/card_mgr.h"
#include "config/settings.h"
#include "flows/onboarding.h"

namespace ovik::pcsign {
namespace {

// The wallet's part of the agreement: the service prepares it (confirmUserData), the app's poll
// session runs, and on Authenticated the service records the signature. start, the polls and
// complete run on the wallet dialog's workers; the refusal is read after the dialog returned.
AgreementWalletRun walletRun(const std::string& authSessionId, AppLanguage language) {
    auto refused = std::make_shared<std::atomic<bool>>(false);
    const auto note = [refused](const WalletPollResult& result) {
        if (result.status == WalletPollStatus::Aborted) {
            *refused = true;
        }
    };
    AgreementWalletRun run;
    run.job.start = [authSessionId, language, note] {
        const OnboardingWalletData data =
            confirmUserDataWithWallet(authSessionId, kAgreementPdfName, language);
        WalletStart started;
        started.first = pollWallet(data.pollSessionId);
        note(started.first);
        started.poll = [pollId = data.pollSessionId, note] {
            WalletPollResult result = pollWallet(pollId);
            note(result);
            return result;
        };
        started.complete = [onboardingSessionId = data.onboardingSessionId,
                            pollId = data.pollSessionId] {
            signAgreement(onboardingSessionId, std::string(), std::string(), pollId);
        };
        return started;
    };
    run.refusedInApp = [refused] { return refused->load(); };
    return run;
}

}  // namespace

AgreementWork agreementWork(const AgreementSigning& signing, CardMgr& cards) {
    AgreementWork work;
    work.wallet = [session = signing.session] {
        return walletRun(session->sessionId(), Settings::get().getLanguageIndex());
    };
    work.cardReader = [&cards, card = signing.card]() -> std::optional<bool> {
        if (!card || !cards.isPresent(card)) {
            return std::nullopt;
        }
        return cards.getPinpadState(card);
    };
    return work;
}

AgreementWork agreementWork(const AgreementSigning& signing) {
    return agreementWork(signing, CardMgr::instance());
}

}  // namespace ovik::pcsign
