#pragma once
// FlowUi with scripted answers for the flow tests: every call is recorded, and each dialog answers
// what the test set up, doing what the real dialog does with the real peers (the PIN dialog makes
// the card sign through the card monitor, the wallet dialog polls the service).
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "backend/account_api.h"
#include "card/card_mgr.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/thread_keeper.h"
#include "flows/flow_ui.h"
#include "flows/wallet_poller.h"

namespace ovik::pcsign::testing {

class ScriptedFlowUi : public FlowUi {
  public:
    explicit ScriptedFlowUi(CardMgr* cards = nullptr) : cards_(cards) {}

    // ---- the script
    Means means = Means::Wallet;
    std::function<CardChoice(const std::vector<CertPtr>&)> onSelectReader;
    std::function<CardChoice()> onInsertCard;
    // The PIN typed; empty: the dialog is cancelled. Abort: the dialog times out.
    std::string pin = "1234";
    DialogResult pinResult = DialogResult::Ok;
    // A card failure while signing reaches the flow instead of being shown inside the dialog.
    bool pinPassesCardErrors = false;
    // The wallet: cancel once the code has been scanned, or let the polls run to their end.
    bool walletCancelAfterScan = false;
    std::chrono::milliseconds walletPollLimit{30000};
    UpdateAnswer updateAnswer;
    // The wizard: what each step ends with. A step that goes on first does its dialog's work on
    // the service (step 1 reads the account status, step 2 fetches the agreement, step 3 signs it
    // with the card and the PIN, or in the wallet app, which confirms on the service's schedule).
    DialogResult overviewResult = DialogResult::Ok;
    DialogResult consentResult = DialogResult::Ok;
    DialogResult documentResult = DialogResult::Ok;
    DialogResult acceptResult = DialogResult::Ok;
    // Run with the open account dialog (what the user does in it).
    std::function<void(const AccountInfoRequest&)> onAccountInfo;

    // ---- what happened
    std::vector<HomeRequest> homeRequests;
    std::vector<std::vector<CertPtr>> readerLists;
    int insertCardCalls = 0;
    std::vector<PinRequest> pinRequests;
    std::vector<WalletRequest> walletRequests;
    std::vector<WalletPollStatus> walletStatuses;
    std::vector<UpdateState> updateQuestions;
    std::vector<std::string> links;
    std::vector<std::string> messages;
    struct ShownError {
        Code code;
        std::string message;
        std::int32_t detail;
        std::int32_t context;
        bool modal = false;
    };
    std::vector<ShownError> errors;
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<CertDownloadedInfo> downloaded;
    int foregroundSwitches = 0;
    // The wizard, in the order shown: "overview", "consent", "identity", "agreement".
    std::vector<std::string> wizardSteps;
    struct IdentityShown {
        std::string fullName;
        std::string nationalNumber;
    };
    std::vector<IdentityShown> identities;
    // Step 3: what it was given, and the file as it was while the step was open.
    struct AgreementShown {
        AgreementSigning signing;
        bool existed = false;
        std::string bytes;
        unsigned mode = 0;
    };
    std::vector<AgreementShown> agreements;
    // Runs while step 3 shows the agreement (a viewer that holds the file, say).
    std::function<void(const AgreementSigning&)> whileAgreementShown;
    std::vector<AccountInfoRequest> accountDialogs;

    // Any dialog, box or notification at all.
    int windowsShown() const {
        return static_cast<int>(homeRequests.size() + readerLists.size() + pinRequests.size() +
                                walletRequests.size() + updateQuestions.size() + messages.size() +
                                errors.size() + notifications.size() + downloaded.size() +
                                wizardSteps.size() + accountDialogs.size()) +
               insertCardCalls;
    }

    // ---- FlowUi
    Means chooseMeans(const HomeRequest& request) override {
        homeRequests.push_back(request);
        return means;
    }

    CardChoice selectReader(const std::vector<CertPtr>& cards, bool,
                            const std::function<std::vector<CertPtr>()>&) override {
        readerLists.push_back(cards);
        if (onSelectReader) {
            return onSelectReader(cards);
        }
        return {DialogResult::Ok, cards.front()};
    }

    CardChoice insertCard(bool, CardEventFeed&) override {
        ++insertCardCalls;
        if (onInsertCard) {
            return onInsertCard();
        }
        return {};
    }

    PinOutcome askPin(const PinRequest& request) override {
        pinRequests.push_back(request);
        if (pinResult != DialogResult::Ok || pin.empty()) {
            return {pin.empty() ? DialogResult::Cancel : pinResult, {}};
        }
        try {
            return {DialogResult::Ok, cards_->signHash(request.card, bytesOf(request.data), pin)};
        } catch (const OvikException&) {
            if (pinPassesCardErrors) {
                throw;
            }
            // The dialog shows the failure and the user gives up.
            return {DialogResult::Cancel, {}};
        }
    }

    // Runs the job through the wallet dialog's own poll, answering as its user would: cancel once
    // the code is scanned (when asked to), leave on an expired code or an abort in the app, give
    // up after walletPollLimit.
    WalletOutcome runWallet(const WalletRequest& request) override {
        walletRequests.push_back(request);
        struct Delivery {
            WalletPoller::Generation generation;
            WalletPollResult result;
            std::optional<WalletPoller::End> end;
        };
        struct Inbox {
            std::mutex mu;
            std::condition_variable cv;
            std::deque<Delivery> items;
            void add(Delivery d) {
                std::lock_guard lock(mu);
                items.push_back(std::move(d));
                cv.notify_all();
            }
        };
        auto inbox = std::make_shared<Inbox>();
        WalletPoller poller(
            WalletPoller::Sink{[inbox](WalletPoller::Generation g, const WalletPollResult& r) {
                                   inbox->add({g, r, std::nullopt});
                               },
                               [inbox](WalletPoller::Generation g, WalletPoller::End e) {
                                   inbox->add({g, {}, e});
                               }},
            &walletThreads_);
        poller.setJob(request.job);
        poller.start();
        WalletOutcome outcome;
        auto deadline = std::chrono::steady_clock::now() + walletPollLimit;
        for (;;) {
            Delivery next;
            {
                std::unique_lock lock(inbox->mu);
                if (!inbox->cv.wait_until(lock, deadline, [&] { return !inbox->items.empty(); })) {
                    if (poller.abandon()) {
                        outcome.result = DialogResult::Cancel;
                        break;
                    }
                    deadline = std::chrono::steady_clock::time_point::max();  // completing
                    continue;
                }
                next = std::move(inbox->items.front());
                inbox->items.pop_front();
            }
            if (!poller.isCurrent(next.generation)) {
                continue;
            }
            if (next.end) {
                outcome.result =
                    *next.end == WalletPoller::End::Ok ? DialogResult::Ok : DialogResult::Abort;
                if (outcome.result == DialogResult::Abort) {
                    outcome.failure = poller.failure();
                }
                break;
            }
            walletStatuses.push_back(next.result.status);
            const bool leave = (next.result.status == WalletPollStatus::AuthenticationPending &&
                                walletCancelAfterScan) ||
                               next.result.status == WalletPollStatus::Aborted ||
                               next.result.status == WalletPollStatus::Expired;
            if (leave && poller.abandon()) {
                outcome.result = DialogResult::Cancel;
                break;
            }
        }
        outcome.codeScanned = poller.codeScanned();
        return outcome;
    }

    DialogResult showOnboardingOverview() override {
        wizardSteps.push_back("overview");
        return overviewResult;
    }

    AgreementConsent provideAgreement(const WizardSteps& steps) override {
        wizardSteps.push_back("consent");
        AgreementConsent consent;
        consent.result = consentResult;
        if (consentResult == DialogResult::Ok) {
            const StepOutcome<AccountStatus> status = steps.accountStatus();
            if (status.value) {
                consent.fullName = status.value->fullName;
                consent.nationalNumber = status.value->rrnr;
            } else if (status.failure.error) {
                // The dialog shows it; the user then stops the activation.
                try {
                    std::rethrow_exception(status.failure.error);
                } catch (const OvikException& e) {
                    showError(e, kOnboardingContext);
                }
                consent.result = DialogResult::Cancel;
            } else {
                throw std::runtime_error(status.failure.text);
            }
        }
        return consent;
    }

    AgreementDocument verifyIdentity(const std::string& fullName, const std::string& nationalNumber,
                                     const WizardSteps& steps) override {
        wizardSteps.push_back("identity");
        identities.push_back({fullName, nationalNumber});
        AgreementDocument document;
        document.result = documentResult;
        if (documentResult == DialogResult::Ok) {
            StepOutcome<std::string> agreement = steps.agreement();
            if (!agreement.value && agreement.failure.error) {
                std::rethrow_exception(agreement.failure.error);
            }
            if (!agreement.value) {
                throw std::runtime_error(agreement.failure.text);
            }
            document.pdf = std::move(*agreement.value);
        }
        return document;
    }

    DialogResult acceptAgreement(const AgreementSigning& signing) override {
        wizardSteps.push_back("agreement");
        AgreementShown shown;
        shown.signing = signing;
        struct stat st {};
        shown.existed = ::stat(signing.pdfPath.c_str(), &st) == 0;
        shown.mode = st.st_mode & 07777;
        std::ifstream in(signing.pdfPath, std::ios::binary);
        shown.bytes.assign(std::istreambuf_iterator<char>(in), {});
        agreements.push_back(shown);
        if (whileAgreementShown) {
            whileAgreementShown(signing);
        }
        if (acceptResult != DialogResult::Ok) {
            return acceptResult;
        }
        const AppLanguage language = Settings::get().getLanguageIndex();
        const std::string& sessionId = signing.session->sessionId();
        if (signing.means == Means::Eid) {
            const OnboardingEidData data =
                confirmUserDataWithEid(sessionId, "UserAgreement.pdf", language);
            const std::string signature =
                cards_->signHash(signing.card, bytesOf(data.hashToSign), pin);
            signAgreement(data.onboardingSessionId, signing.card->der, signature, {});
            return DialogResult::Ok;
        }
        const OnboardingWalletData data =
            confirmUserDataWithWallet(sessionId, "UserAgreement.pdf", language);
        const auto deadline = std::chrono::steady_clock::now() + walletPollLimit;
        for (;;) {
            const WalletPollResult result = pollWallet(data.pollSessionId);
            if (result.status == WalletPollStatus::Authenticated) {
                break;
            }
            if (result.status == WalletPollStatus::Aborted ||
                result.status == WalletPollStatus::Expired ||
                std::chrono::steady_clock::now() > deadline) {
                return DialogResult::Cancel;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        signAgreement(data.onboardingSessionId, {}, {}, data.pollSessionId);
        return DialogResult::Ok;
    }

    void showAccountInfo(const AccountInfoRequest& request) override {
        accountDialogs.push_back(request);
        if (onAccountInfo) {
            onAccountInfo(request);
        }
    }

    UpdateAnswer askUpdate(UpdateState state) override {
        updateQuestions.push_back(state);
        return updateAnswer;
    }
    void openLink(const std::string& url) override { links.push_back(url); }
    // Inline: the flows' order of calls is what these tests read, and no event loop runs here.
    void runBusy(const std::function<void()>& work) override { work(); }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    void showError(const OvikException& error, std::int32_t actionContext) override {
        errors.push_back({error.code(), error.getMessage(), error.detailCode(), actionContext});
    }
    void showError(const std::string& message) override {
        errors.push_back({INTERNAL_ERROR, message, 8888, 0});
    }
    void showErrorModal(const OvikException& error, std::int32_t actionContext) override {
        errors.push_back(
            {error.code(), error.getMessage(), error.detailCode(), actionContext, true});
    }
    void notify(const std::string& title, const std::string& text) override {
        notifications.emplace_back(title, text);
    }
    void showCertificateDownloaded(const CertDownloadedInfo& info) override {
        downloaded.push_back(info);
    }
    void returnForeground() override { ++foregroundSwitches; }

  private:
    static ByteView bytesOf(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }

    CardMgr* cards_;
    // Joins the polls this interface walked away from, as the application's keeper does.
    ThreadKeeper walletThreads_;
};

}  // namespace ovik::pcsign::testing
