#pragma once
// A dialog with a one-minute countdown: the PIN dialogs end (or warn) when the user leaves them.
#include <wx/stattext.h>
#include <wx/timer.h>

#include <cstdint>

#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

class PinTimeoutDialog : public PopupDialog {
  public:
    PinTimeoutDialog(wxWindow* parent, std::uint64_t caller, const wxSize& sizeDip,
                     const wxString& title);
    ~PinTimeoutDialog() override;

    static constexpr int kDefaultCountdownSeconds = 60;
    // Test seam: the countdown of dialogs created afterwards; 0 restores the default.
    static void SetCountdownSeconds(int seconds);

    int GetRemainingSeconds() const { return remaining_; }
    bool IsTimedOut() const { return timedOut_; }
    bool IsCountdownRunning() const { return timer_.IsRunning(); }
    wxStaticText* GetCountdownLabel() const { return countdownLabel_; }

  protected:
    // Shows the full time on `label` and ticks every second.
    void StartCountdown(wxStaticText* label);
    // Back to the full time, after a failed attempt or a PIN-pad report; only once started.
    void RestartCountdown();
    void StopCountdown();
    bool WasCountdownStarted() const { return running_; }
    void SetTimeoutResult(int result) { timeoutResult_ = result; }

    // The countdown reached 0: ends the modal loop with the timeout result.
    virtual void onTimeout();

  private:
    void OnTick(wxTimerEvent& event);
    void ShowRemaining();

    wxTimer timer_;
    wxStaticText* countdownLabel_ = nullptr;
    int total_;
    int remaining_;
    int timeoutResult_ = wxID_CANCEL;
    bool timedOut_ = false;
    bool running_ = false;
};

}  // namespace ovik::pcsign
