#pragma once
// The wallet dialog: a QR code to scan with Walleto, then a prompt to confirm in the app, with a
// countdown, while the polling thread asks the service. For signatures it also shows the
// verification code of the hashes.
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sign_hash_data.h"
#include "flows/flow_ui.h"
#include "flows/wallet_poller.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

class my_wxButton;
class StepBadge;
class DocFingerprintsDialog;

enum class PollingView : int { Confirm = 0, Scan = 1, Expired = 2 };

// Modal results besides wxID_OK and wxID_CANCEL: the polling failed (GetFailure holds what it
// threw), or "Refresh the code" was pressed without a start function.
inline constexpr int kPollingAbort = wxID_ABORT;
inline constexpr int kPollingRetry = wxID_RETRY;

class PollingDialog : public PopupDialog {
  public:
    PollingDialog(wxWindow* parent, std::uint64_t caller, PollingMode mode,
                  std::vector<SignHashData> documents = {});
    ~PollingDialog() override;

    // The work of the polling thread; then StartPolling() before ShowModal().
    void SetJob(WalletJob job);
    void StartPolling();
    // Abandons the poll (without waiting for it) and stops the countdown; ShowModal does it too
    // before it returns.
    void StopPolling();

    int ShowModal() override;
    // Every way of ending goes through here: while the completion call that follows the user's
    // confirmation is under way, only its own result (OK or abort) ends the dialog.
    void EndModal(int result) override;

    bool WasCodeScanned() const { return poller_.codeScanned(); }
    // What the polling thread caught (after kPollingAbort); rethrow it unchanged.
    std::exception_ptr GetFailure() const { return poller_.failure(); }

    // State, for the flows' logs and for tests.
    bool IsWaitingForCompletion() const { return waitingForCompletion_; }
    PollingView GetView() const { return view_; }
    int GetSecondsLeft() const { return secondsLeft_; }
    int GetPollInterval() const { return poller_.pollInterval(); }
    wxString GetCountdownText() const;
    wxString GetVerificationCode() const;
    my_wxButton* GetRefreshButton() const { return refresh_; }
    my_wxButton* GetCancelButton() const { return cancel_; }
    wxStaticBitmap* GetPicture() const { return picture_; }
    // The countdown timer: Notify() runs one tick as the timer would.
    wxTimer& GetCountdownTimer() { return countdown_; }

  private:
    void BuildLayout();
    void Display(const WalletPollResult& result);
    void Finish(WalletPoller::End end);
    void EndWith(int result);
    bool MayEndWith(int result);
    void SwitchView(PollingView view);
    void ShowPicture();
    void FitContent();
    void RestartCountdown();
    void WriteCountdown();
    void FocusAfterViewChange();
    void OnTick(wxTimerEvent& event);
    void OnRefresh();
    void OnDetails();

    PollingMode mode_;
    std::vector<SignHashData> documents_;
    WalletPoller poller_;
    bool hasJob_ = false;

    PollingView view_ = PollingView::Confirm;
    int secondsLeft_ = 0;
    int remainderMs_ = 0;
    int timerPeriod_ = 0;
    wxTimer countdown_;
    std::string qrBytes_;
    wxImage qrImage_;
    bool confirming_ = false;
    bool closing_ = false;
    int pendingEnd_ = 0;  // a result to end with once the modal loop (or details) allows

    wxStaticBitmap* picture_ = nullptr;
    wxStaticText* countdownText_ = nullptr;
    wxStaticText* codeText_ = nullptr;
    wxWindow* codeBlock_ = nullptr;
    my_wxButton* refresh_ = nullptr;
    my_wxButton* cancel_ = nullptr;
    bool waitingForCompletion_ = false;
    std::optional<wxBusyCursor> busy_;
    my_wxButton* details_ = nullptr;
    wxSizer* buttonRow_ = nullptr;
    // The countdown as a screen reader reads it: renamed once a minute, not at every tick.
    int namedMinute_ = -1;
    PollingView namedView_ = PollingView::Confirm;
    // The view the keyboard focus was last placed for.
    std::optional<PollingView> focusView_;
    StepBadge* scanStep_ = nullptr;
    DocFingerprintsDialog* detailsDialog_ = nullptr;
};

// The QR image as shown when the code has expired: every channel v becomes v * 0.35 + 63.75.
wxImage FadeImage(const wxImage& image);

}  // namespace ovik::pcsign
