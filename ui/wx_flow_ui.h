#pragma once
// The flows' door to the real dialogs. Lives on the GUI thread; every call shows its dialog the
// way the flow step asks (modal, parented to the hidden frame, owned by the action's caller
// window) and reads back what it ended with.
#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>

#include "config/settings.h"
#include "flows/flow_ui.h"

namespace ovik::pcsign {

class WxFlowUi : public FlowUi {
  public:
    struct Host {
        wxWindow* frame = nullptr;
        // The outside window of the running action (0: none).
        std::function<std::uint64_t()> parentWindow;
        // Shows a modeless information dialog in place of the one now shown (InfoDlgWrapper).
        std::function<void(std::function<wxDialog*()>)> showInfo;
        wxTimer* privacyTimer = nullptr;
    };
    explicit WxFlowUi(Host host) : host_(std::move(host)) {}

    Means chooseMeans(const HomeRequest& request) override;
    CardChoice selectReader(const std::vector<CertPtr>& cards, bool fromPipe,
                            const std::function<std::vector<CertPtr>()>& currentCards) override;
    CardChoice insertCard(bool fromPipe, CardEventFeed& cardEvents) override;
    PinOutcome askPin(const PinRequest& request) override;
    WalletOutcome runWallet(const WalletRequest& request) override;
    DialogResult showOnboardingOverview() override;
    AgreementConsent provideAgreement(const WizardSteps& steps) override;
    AgreementDocument verifyIdentity(const std::string& fullName, const std::string& nationalNumber,
                                     const WizardSteps& steps) override;
    DialogResult acceptAgreement(const AgreementSigning& signing) override;
    void showAccountInfo(const AccountInfoRequest& request) override;
    UpdateAnswer askUpdate(UpdateState state) override;
    void openLink(const std::string& url) override;
    void runBusy(const std::function<void()>& work) override;
    void showMessage(const std::string& text) override;
    void showError(const OvikException& error, std::int32_t actionContext) override;
    void showError(const std::string& message) override;
    void showErrorModal(const OvikException& error, std::int32_t actionContext) override;
    void notify(const std::string& title, const std::string& text) override;
    void showCertificateDownloaded(const CertDownloadedInfo& info) override;
    void returnForeground() override;
    void bringParentToFront() override;

  private:
    std::uint64_t caller() const { return host_.parentWindow ? host_.parentWindow() : 0; }
    Host host_;
};

// The application's privacy timer as the flows drive it.
class WxPrivacyTimer : public PrivacyTimerControl {
  public:
    explicit WxPrivacyTimer(wxTimer& timer) : timer_(timer) {}
    void stop() override { timer_.Stop(); }
    void startOnce(std::chrono::milliseconds interval) override {
        timer_.StartOnce(static_cast<int>(interval.count()));
    }

  private:
    wxTimer& timer_;
};

}  // namespace ovik::pcsign
