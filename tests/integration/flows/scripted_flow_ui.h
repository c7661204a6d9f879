#pragma once
// FlowUi with scripted answers for the flow tests: every call is recorded, and each dialog answers
// what the test set up, doing what the real dialog does with the real peers (the PIN dialog makes
// the card sign through the card monitor, the wallet dialog polls the service).
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "card/card_mgr.h"
#include "core/errors.h"
#include "flows/flow_ui.h"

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
    };
    std::vector<ShownError> errors;
    std::vector<std::pair<std::string, std::string>> notifications;
    std::vector<CertDownloadedInfo> downloaded;
    int foregroundSwitches = 0;

    // Any dialog, box or notification at all.
    int windowsShown() const {
        return static_cast<int>(homeRequests.size() + readerLists.size() + pinRequests.size() +
                                walletRequests.size() + updateQuestions.size() + messages.size() +
                                errors.size() + notifications.size() + downloaded.size()) +
               insertCardCalls;
    }

    // ---- FlowUi
    Means chooseMeans(const HomeRequest& request) override {
        homeRequests.push_back(request);
        return means;
    }

    CardChoice selectReader(const std::vector<CertPtr>& cards, bool) override {
        readerLists.push_back(cards);
        if (onSelectReader) {
            return onSelectReader(cards);
        }
        return {DialogResult::Ok, cards.front()};
    }

    CardChoice insertCard(bool) override {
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

    // Runs the job as the wallet dialog's polling thread does (start, polls at the answer's
    // retryAfter, at least 100 ms; complete on Authenticated).
    WalletOutcome runWallet(const WalletRequest& request) override {
        walletRequests.push_back(request);
        WalletOutcome outcome;
        try {
            WalletStart started = request.job.start();
            WalletPollResult result = started.first;
            auto interval = std::chrono::milliseconds(1000);
            const auto deadline = std::chrono::steady_clock::now() + walletPollLimit;
            for (;;) {
                walletStatuses.push_back(result.status);
                if (result.retryAfter > 0) {
                    interval = std::chrono::milliseconds(std::max(result.retryAfter, 100));
                }
                switch (result.status) {
                    case WalletPollStatus::AuthenticationPending:
                        outcome.codeScanned = true;
                        if (walletCancelAfterScan) {
                            outcome.result = DialogResult::Cancel;
                            return outcome;
                        }
                        break;
                    case WalletPollStatus::Authenticated:
                        outcome.codeScanned = true;
                        request.job.complete();
                        outcome.result = DialogResult::Ok;
                        return outcome;
                    case WalletPollStatus::Aborted:
                        outcome.codeScanned = true;
                        outcome.result = DialogResult::Cancel;
                        return outcome;
                    case WalletPollStatus::Expired:
                        outcome.result = DialogResult::Cancel;
                        return outcome;
                    default:
                        break;
                }
                if (std::chrono::steady_clock::now() > deadline) {
                    outcome.result = DialogResult::Cancel;
                    return outcome;
                }
                std::this_thread::sleep_for(interval);
                result = started.poll();
            }
        } catch (...) {
            outcome.result = DialogResult::Abort;
            outcome.failure = std::current_exception();
        }
        return outcome;
    }

    UpdateAnswer askUpdate(UpdateState state) override {
        updateQuestions.push_back(state);
        return updateAnswer;
    }
    void openLink(const std::string& url) override { links.push_back(url); }
    void showMessage(const std::string& text) override { messages.push_back(text); }
    void showError(const OvikException& error, std::int32_t actionContext) override {
        errors.push_back({error.code(), error.getMessage(), error.detailCode(), actionContext});
    }
    void showError(const std::string& message) override {
        errors.push_back({INTERNAL_ERROR, message, 8888, 0});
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
};

}  // namespace ovik::pcsign::testing
