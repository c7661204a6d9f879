/*
 * Runs a countdown for each dialog on a one-second wxTimer. StartCountdown arms it and marks it
 * running. Each tick lowers the remaining seconds and relabels the mm:ss label. Reaching zero
 * stops the timer, flags the timeout and calls the virtual onTimeout. RestartCountdown acts only
 * after StartCountdown has run, and the starting length is a process-wide value that each dialog
 * copies once at construction.
 */
#include "ui/pin/pin_timeout_dialog.h"

#include <algorithm>
#include <atomic>

namespace ovik::pcsign {
namespace {

// Each constructor copies this into total_, so a new value affects only dialogs built afterwards,
// never a countdown already running.
std::atomic<int> g_countdownSeconds{PinTimeoutDialog::kDefaultCountdownSeconds};

}  // namespace

void PinTimeoutDialog::SetCountdownSeconds(int seconds) {
    // Zero or a negative value restores the 60-second default rather than making a countdown that
    // ends at once.
    g_countdownSeconds = seconds > 0 ? seconds : kDefaultCountdownSeconds;
}

PinTimeoutDialog::PinTimeoutDialog(wxWindow* parent, std::uint64_t caller, const wxSize& sizeDip,
                                   const wxString& title)
    : PopupDialog(parent, caller, sizeDip, title),
      timer_(this),
      total_(g_countdownSeconds),
      remaining_(total_) {
    // The timer's events go to its owner, the dialog, beside those of the stay-on-top timer.
    Bind(wxEVT_TIMER, &PinTimeoutDialog::OnTick, this, timer_.GetId());
}

PinTimeoutDialog::~PinTimeoutDialog() {
    timer_.Stop();
}

void PinTimeoutDialog::StartCountdown(wxStaticText* label) {
    countdownLabel_ = label;
    remaining_ = total_;
    timedOut_ = false;
    running_ = true;
    ShowRemaining();
    timer_.Start(1000);
}

void PinTimeoutDialog::RestartCountdown() {
    if (!running_) {
        return;
    }
    remaining_ = total_;
    timedOut_ = false;
    ShowRemaining();
    timer_.Start(1000);
}

void PinTimeoutDialog::StopCountdown() {
    timer_.Stop();
}

void PinTimeoutDialog::OnTick(wxTimerEvent&) {
    if (!running_ || timedOut_) {
        return;
    }
    // std::max keeps the count at 0 or above.
    remaining_ = std::max(0, remaining_ - 1);
    ShowRemaining();
    if (remaining_ == 0) {
        // The timer is stopped and timedOut_ set before onTimeout runs, so an override that calls
        // RestartCountdown (which clears timedOut_ and starts the timer) is not undone afterwards.
        timer_.Stop();
        timedOut_ = true;
        onTimeout();
    }
}

void PinTimeoutDialog::ShowRemaining() {
    if (countdownLabel_) {
        // Minutes and seconds are padded to two digits: 75 seconds shows as 01:15, 5 as 00:05.
        countdownLabel_->SetLabel(wxString::Format("%02d:%02d", remaining_ / 60, remaining_ % 60));
    }
}

void PinTimeoutDialog::onTimeout() {
    if (IsModal()) {
        // Only a modal loop can be ended here; a modeless dialog stays open with the count at
        // 00:00.
        EndModal(timeoutResult_);
    }
}

}  // namespace ovik::pcsign
