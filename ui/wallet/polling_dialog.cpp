/*
 * Runs the dialog that walks the user through a Walleto login or signing: a QR code to scan, then
 * a confirmation step that can show a verification code computed from the documents' hashes, with
 * a countdown until the code expires. The WalletPoller reports each poll result and its end
 * through two sinks that post to the dialog; each post is dropped unless its generation is still
 * current, so an abandoned poll cannot change the view. Display maps a result to a view and resets
 * the countdown, SwitchView updates the controls, and the timer in OnTick counts down to the
 * Expired view. Every way out goes through EndWith and MayEndWith; pendingEnd_ carries an end
 * asked for while the dialog is not modal or while the details dialog is open, and ShowModal
 * returns it.
 */
#include "ui/wallet/polling_dialog.h"

#include <wx/display.h>
#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/sizer.h>

#include <algorithm>

#include "platform/accessibility.h"
#include "ui/framework/dialog_worker.h"
#include "ui/framework/layout.h"
#include "ui/framework/my_button.h"
#include "ui/framework/plain_panel.h"
#include "ui/framework/resource_helper.h"
#include "ui/home/doc_fingerprints_dialog.h"
#include "ui/home/scaled_png.h"

namespace ovik::pcsign {
namespace {

const wxColour kWarning(196, 47, 47);
constexpr int kDefaultHeight = 600;  // DIP

// Allocated once on first use and shared by every PollingDialog, so the constructor and the
// wxEVT_TIMER binding always agree on the timer's id.
int countdownTimerId() {
    static const int id = wxNewId();
    return id;
}
const wxColour kText(39, 43, 68);

// The return after the switch covers a mode value outside the enumerators.
wxString modeTitle(PollingMode mode) {
    switch (mode) {
        case PollingMode::Login:
            return _("Login authentication");
        case PollingMode::SignDocuments:
            return _("Sign the document with Walleto.");
        case PollingMode::SignAgreement:
            return _("Sign the subscriber agreement with Walleto");
    }
    return _("Signing");
}

bool signingLayout(PollingMode mode) {
    return mode == PollingMode::SignDocuments || mode == PollingMode::SignAgreement;
}

// The PNG handler is registered lazily, only if no other code has registered one yet.
wxImage decodePng(const std::string& bytes) {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) {
        wxImage::AddHandler(new wxPNGHandler);
    }
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxLogNull quiet;  // a bad image keeps the old one; the toolkit's complaint is noise
    return wxImage(in, wxBITMAP_TYPE_PNG);
}

// Fits the image into `box` keeping its proportions, never below one pixel.
wxBitmap fitted(const wxImage& image, wxSize box) {
    // The smaller of the two ratios keeps the aspect ratio. Example: a 300x200 image in a 280x280
    // box gives scale 0.933, so 280x186.
    const double scale =
        std::min(double(box.x) / image.GetWidth(), double(box.y) / image.GetHeight());
    const int w = std::max(1, int(image.GetWidth() * scale));
    const int h = std::max(1, int(image.GetHeight() * scale));
    return wxBitmap(image.Scale(w, h, wxIMAGE_QUALITY_HIGH));
}

}  // namespace

// Moves every RGB byte toward mid-grey and lowers the contrast: 0 becomes 63 and 255 becomes 153
// (89.25 + 63.75). Only the RGB data is touched; the alpha channel is left as it is.
wxImage FadeImage(const wxImage& image) {
    wxImage faded = image.Copy();
    unsigned char* data = faded.GetData();
    const std::size_t n = std::size_t(faded.GetWidth()) * faded.GetHeight() * 3;
    for (std::size_t i = 0; i < n; ++i) {
        data[i] = static_cast<unsigned char>(data[i] * 0.35 + 63.75);
    }
    return faded;
}

PollingDialog::PollingDialog(wxWindow* parent, std::uint64_t caller, PollingMode mode,
                             std::vector<SignHashData> documents)
    : PopupDialog(parent, caller, wxSize(900, kDefaultHeight), wxS("scrivo")),
      mode_(mode),
      documents_(std::move(documents)),
      poller_(WalletPoller::Sink{
          [link = DialogLink<PollingDialog>(this)](WalletPoller::Generation generation,
                                                   const WalletPollResult& result) {
              // A result from a poll that was abandoned, for example by "Refresh the code", fails
              // isCurrent and is ignored.
              link.post([generation, result](PollingDialog& dialog) {
                  if (dialog.poller_.isCurrent(generation)) {
                      dialog.Display(result);
                  }
              });
          },
          [link = DialogLink<PollingDialog>(this)](WalletPoller::Generation generation,
                                                   WalletPoller::End end) {
              // As with results, only the current generation's end may close the dialog.
              link.post([generation, end](PollingDialog& dialog) {
                  if (dialog.poller_.isCurrent(generation)) {
                      dialog.Finish(end);
                  }
              });
          }}),
      countdown_(this, countdownTimerId()) {
    // FitContent needs the finished layout, and CentreOnParent needs the height that FitContent
    // set.
    BuildLayout();
    FitContent();
    CentreOnParent(wxBOTH);
    Bind(wxEVT_TIMER, &PollingDialog::OnTick, this, countdown_.GetId());
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndWith(wxID_CANCEL); });
}

PollingDialog::~PollingDialog() {
    // The poll is abandoned, not waited for; what it posted afterwards finds no dialog.
    StopPolling();
}

void PollingDialog::BuildLayout() {
    // The content goes into the scrolled panel_; the buttons are added further down to the dialog
    // itself.
    wxWindow* p = panel_;
    auto* sizer = new wxBoxSizer(wxVERTICAL);

    auto* title = new wxStaticText(p, wxID_ANY, modeTitle(mode_));
    title->SetFont(WindowFont(title, 20, wxFONTWEIGHT_SEMIBOLD));
    title->SetForegroundColour(kText);
    sizer->Add(title, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(28));

    if (signingLayout(mode_)) {
        auto* heading = new wxStaticText(p, wxID_ANY,
                                         mode_ == PollingMode::SignAgreement
                                             ? _("Confirm with Walleto")
                                             : _("Confirm that you want to sign"));
        heading->SetFont(WindowFont(heading, 14, wxFONTWEIGHT_SEMIBOLD));
        auto* explanation = new wxStaticText(
            p, wxID_ANY,
            _("In the Walleto app, confirm that you want to sign. Always check to make sure that "
              "the verification code in this screen matches the code in the app. This way, you are "
              "sure that you are signing the documents displayed in Walleto."));
        explanation->SetFont(WindowFont(explanation, 11, wxFONTWEIGHT_NORMAL));
        explanation->Wrap(FromDIP(840));
        sizer->Add(heading, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(28));
        sizer->Add(explanation, 0, wxLEFT | wxRIGHT | wxTOP, FromDIP(28));
    }
    sizer->AddSpacer(FromDIP(16));
    wxBoxSizer* steps =
        CreateStepHeader(p, _("Scan the QR code"), _("Confirm in your Walleto app"), false);
    // The scan step's badge is taken as the first window of the header's first row sizer. If the
    // header is built another way, the casts yield null and scanStep_ is not assigned here.
    if (auto* row = dynamic_cast<wxSizer*>(steps->GetItem(std::size_t(0))->GetSizer())) {
        scanStep_ = dynamic_cast<StepBadge*>(row->GetItem(std::size_t(0))->GetWindow());
    }
    sizer->Add(steps, 0, wxALIGN_CENTER_HORIZONTAL);
    sizer->AddSpacer(FromDIP(12));

    picture_ =
        new wxStaticBitmap(p, wxID_ANY, LoadSvgBundleFromResource(1122, FromDIP(wxSize(250, 250))));
    platform::describeAccessible(picture_, platform::AccessibleRole::Image,
                                 _("QR code to scan with the Walleto app"));
    sizer->Add(picture_, 0, wxALIGN_CENTER_HORIZONTAL);

    auto* block = new PlainPanel(p, wxID_ANY);
    auto* blockSizer = new wxBoxSizer(wxVERTICAL);
    // The hashes keep the documents' order, since the verification code is computed from this
    // list.
    std::vector<std::string> hashes;
    for (const SignHashData& d : documents_) {
        hashes.push_back(d.hash);
    }
    auto* count =
        new wxStaticText(block, wxID_ANY,
                         documents_.size() == 1
                             ? _("1 document to sign")
                             : wxString::Format(_("%d documents to sign"), int(documents_.size())));
    auto* codeLabel = new wxStaticText(block, wxID_ANY, _("Verification code for this signature"));
    // Sized like the dialog's other texts: the system's default font is 8 or 9 pt on Windows.
    count->SetFont(WindowFont(count, 11, wxFONTWEIGHT_NORMAL));
    codeLabel->SetFont(WindowFont(codeLabel, 11, wxFONTWEIGHT_NORMAL));
    codeText_ = new wxStaticText(block, wxID_ANY, wxString::FromUTF8(verificationCode(hashes)));
    codeText_->SetFont(WindowFont(codeText_, 20, wxFONTWEIGHT_BOLD));
    codeText_->SetForegroundColour(kText);
    blockSizer->Add(count, 0, wxALIGN_CENTER_HORIZONTAL);
    blockSizer->Add(codeLabel, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, FromDIP(6));
    blockSizer->Add(codeText_, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, FromDIP(4));
    block->SetSizer(blockSizer);
    codeBlock_ = block;
    sizer->Add(block, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, FromDIP(8));
    // Hidden until SwitchView shows it in the confirm view of a signing with documents.
    block->Hide();

    countdownText_ = new wxStaticText(p, wxID_ANY, wxString());
    countdownText_->SetFont(WindowFont(countdownText_, 12, wxFONTWEIGHT_NORMAL));
    sizer->Add(countdownText_, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, FromDIP(12));

    sizer->AddStretchSpacer();
    p->SetSizer(sizer);

    // The buttons sit below the scrolled panel, so that no content height can push them out of
    // reach.
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    // The details button exists only for a signing with documents, so details_ stays null
    // otherwise, and the loop below and SwitchView skip it.
    if (signingLayout(mode_) && !documents_.empty()) {
        details_ = new my_wxButton(this, wxID_ANY, _("View document details"));
        details_->SetKind(Secondary);
        details_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnDetails(); });
        details_->Hide();
        buttons->Add(details_, 0, wxALIGN_CENTER_VERTICAL);
    }
    buttons->AddStretchSpacer();
    refresh_ = new my_wxButton(this, wxID_ANY, _("Refresh the code"));
    refresh_->SetKind(Secondary);
    // Refresh stays disabled until the code expires; SwitchView enables it in the Expired view.
    refresh_->Enable(false);
    auto* cancel = new my_wxButton(this, wxID_ANY, _("Cancel"));
    cancel->SetKind(Secondary);
    for (my_wxButton* b : {refresh_, cancel, details_}) {
        if (b) {
            // At least 120 x 42 DIP, and never narrower than its label.
            b->SetFont(WindowFont(b, 11, wxFONTWEIGHT_SEMIBOLD));
            b->SetMinSize(wxSize(std::max(FromDIP(120), b->GetBestSize().x), FromDIP(42)));
        }
    }
    buttons->Add(refresh_, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(12));
    buttons->Add(cancel, 0, wxALIGN_CENTER_VERTICAL);
    GetSizer()->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(20));
    buttonRow_ = buttons;
    Layout();

    refresh_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnRefresh(); });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndWith(wxID_CANCEL); });
    cancel_ = cancel;
}

void PollingDialog::EndModal(int result) {
    // Routes wxWidgets' own EndModal calls through the same completion guard as EndWith.
    if (!MayEndWith(result)) {
        return;
    }
    PopupDialog::EndModal(result);
}

bool PollingDialog::MayEndWith(int result) {
    // Success and abort always end the dialog, and so does any result while no completion call is
    // running. Only a cancel or retry during a completion is held back.
    if (result == wxID_OK || result == kPollingAbort || !poller_.completing()) {
        return true;
    }
    // The user confirmed in the app and the completion call is under way: ending now would report
    // a cancellation for something the service has done. Its result ends the dialog instead.
    if (!waitingForCompletion_) {
        // The flag makes this happen once, however many times the user tries to leave while
        // waiting.
        waitingForCompletion_ = true;
        busy_.emplace();
        cancel_->Enable(false);
        refresh_->Enable(false);
    }
    return false;
}

void PollingDialog::SetJob(WalletJob job) {
    // Without a start function, OnRefresh cannot restart the poll and instead ends the dialog with
    // kPollingRetry.
    hasJob_ = static_cast<bool>(job.start);
    poller_.setJob(std::move(job));
}

void PollingDialog::StartPolling() {
    // Clears the guard that an earlier end set, so Display and Finish act again for the new poll.
    closing_ = false;
    poller_.start();
}

void PollingDialog::StopPolling() {
    // Never waits: a poll in flight is abandoned (a completion call under way is left to end).
    poller_.abandon();
    countdown_.Stop();
    timerPeriod_ = 0;
}

int PollingDialog::ShowModal() {
    // A nonzero pendingEnd_ means the dialog was asked to end before it became modal; that result
    // is returned without showing the dialog.
    int result = pendingEnd_;
    if (result == 0) {
        result = PopupDialog::ShowModal();
    }
    // Everything reset here lets the same dialog be polled and shown again.
    pendingEnd_ = 0;
    StopPolling();
    busy_.reset();
    waitingForCompletion_ = false;
    return result;
}

wxString PollingDialog::GetCountdownText() const {
    return countdownText_->GetLabel();
}

wxString PollingDialog::GetVerificationCode() const {
    return codeText_->GetLabel();
}

void PollingDialog::EndWith(int result) {
    if (!MayEndWith(result)) {
        return;
    }
    // From here on, Display and Finish ignore whatever poll results are still posted.
    closing_ = true;
    countdown_.Stop();
    if (detailsDialog_) {
        // The details end first; OnDetails then ends this dialog.
        pendingEnd_ = result;
        detailsDialog_->EndModal(wxID_CANCEL);
        return;
    }
    // When the dialog is not modal yet, the result waits in pendingEnd_ for ShowModal.
    if (IsModal()) {
        EndModal(result);
    } else {
        pendingEnd_ = result;
    }
}

void PollingDialog::Finish(WalletPoller::End end) {
    if (closing_) {
        return;
    }
    EndWith(end == WalletPoller::End::Ok ? wxID_OK : kPollingAbort);
}

void PollingDialog::Display(const WalletPollResult& result) {
    if (closing_) {
        return;
    }
    // confirming_ records whether the app is actually asking the user to confirm; SwitchView shows
    // the code and marks the scan step done only while it is set.
    confirming_ = result.status == WalletPollStatus::AuthenticationPending;
    poller_.adoptRetryAfter(result.retryAfter);

    bool imageChanged = false;
    // A result with no QR bytes, the same bytes again, or bytes that fail to decode keeps the
    // current image.
    if (!result.qrCode.empty() && result.qrCode != qrBytes_) {
        wxImage image = decodePng(result.qrCode);
        if (image.IsOk()) {
            qrBytes_ = result.qrCode;
            qrImage_ = image;
            imageChanged = true;
        }
    }
    PollingView next = view_;
    // A code the countdown declared expired stays so until "Refresh the code": a late answer of
    // the session does not bring it back.
    const bool expiredHere = view_ == PollingView::Expired;
    switch (result.status) {
        case WalletPollStatus::ScanPending:
            next = expiredHere ? view_ : PollingView::Scan;
            break;
        case WalletPollStatus::AuthenticationPending:
            next = expiredHere ? view_ : PollingView::Confirm;
            break;
        case WalletPollStatus::Expired:
            next = PollingView::Expired;
            break;
        default:
            break;
    }
    // The countdown restarts from the service's authTimeLeft (at least 0) only when the image
    // changed, the view changed, or the count already reached zero. Otherwise the local ticking
    // continues undisturbed between polls.
    if (!expiredHere && (imageChanged || next != view_ || secondsLeft_ < 1)) {
        secondsLeft_ = std::max(result.authTimeLeft, 0);
        remainderMs_ = 0;
        countdown_.Stop();
        timerPeriod_ = 0;
        view_ = next;
        WriteCountdown();
    }

    if (result.status == WalletPollStatus::Aborted) {
        // closing_ stays set while the message box is open, so results posted meanwhile are
        // ignored. It is cleared before EndWith, so if MayEndWith holds the end back, a later
        // Finish can still end the dialog.
        closing_ = true;
        StopPolling();
        wxMessageDialog box(this, _("The operation was aborted on Walleto."), wxS("scrivo"),
                            wxOK | wxICON_INFORMATION | wxCENTRE);
        box.ShowModal();
        closing_ = false;
        EndWith(wxID_CANCEL);
        return;
    }
    if (result.status == WalletPollStatus::Authenticated) {
        EndWith(wxID_OK);
        return;
    }
    SwitchView(next);
    RestartCountdown();
}

void PollingDialog::SwitchView(PollingView view) {
    view_ = view;
    // The Expired view stops the timer and makes "Refresh the code" the primary, enabled action,
    // with the countdown text in the warning colour.
    if (view == PollingView::Expired) {
        countdown_.Stop();
        timerPeriod_ = 0;
        refresh_->SetKind(Primary);
        refresh_->Enable(true);
        countdownText_->SetForegroundColour(kWarning);
    } else {
        refresh_->SetKind(Secondary);
        refresh_->Enable(false);
        countdownText_->SetForegroundColour(GetForegroundColour());
    }
    if (scanStep_) {
        // Scanning is done once the app asks the user to confirm.
        scanStep_->done = view == PollingView::Confirm && confirming_;
        scanStep_->Refresh(false);
    }
    // Without documents there is no code to compare: the block would read "0 documents to sign".
    const bool showCode =
        view == PollingView::Confirm && confirming_ && signingLayout(mode_) && !documents_.empty();
    codeBlock_->Show(showCode);
    if (details_) {
        details_->Show(showCode);
    }
    WriteCountdown();
    ShowPicture();
    // Showing or hiding the code block changes the content height, so the dialog is fitted again.
    FitContent();
    FocusAfterViewChange();
}

void PollingDialog::FocusAfterViewChange() {
    // The keyboard goes where the new view is acted on: "Refresh the code" once the code has
    // expired, the details beside a verification code, else Cancel. A focus that stays valid in
    // an unchanged view is left where the user put it.
    wxWindow* focus = wxWindow::FindFocus();
    // The focus counts as valid only if it lies in this dialog and is shown and enabled.
    const bool focusHere = focus && wxGetTopLevelParent(focus) == this &&
                           focus->IsShownOnScreen() && focus->IsEnabled();
    if (focusView_ == view_ && focusHere) {
        return;
    }
    focusView_ = view_;
    wxWindow* target = cancel_;
    if (view_ == PollingView::Expired && refresh_->IsEnabled()) {
        target = refresh_;
    } else if (details_ && details_->IsShown()) {
        target = details_;
    }
    if (target && target != focus) {
        target->SetFocus();
    }
}

void PollingDialog::FitContent() {
    // The default height is a minimum: the signing texts above a QR code need more. Only a display
    // too small for the content caps the dialog; the panel then scrolls above the buttons.
    panel_->Layout();
    // The minimum height is the content's minimum, plus the button row with its 20 DIP border
    // above and below, plus the window frame. Example: 700 + (42 + 40) + 30 = 812 px, which is
    // above the 600 DIP default and is then capped at the display's client height.
    const int content = panel_->GetSizer()->CalcMin().y;
    const int buttons = buttonRow_->CalcMin().y + 2 * FromDIP(20);
    const int decoration = GetSize().y - GetClientSize().y;
    int height = std::max(FromDIP(kDefaultHeight), content + buttons + decoration);
    // Capped here as FitToDisplay would, so that each poll's view update leaves a capped dialog be.
    const int index = wxDisplay::GetFromWindow(this);
    // If the window's display is not found, display 0 is used for the cap.
    height = std::min(
        height, wxDisplay(index == wxNOT_FOUND ? 0u : unsigned(index)).GetClientArea().height);
    // Resizing only when the height differs keeps each poll's update from moving or resizing the
    // dialog for nothing.
    if (height != GetSize().y) {
        SetSize(GetSize().x, height);
        FitToDisplay();
    }
    Layout();
    panel_->FitInside();
}

void PollingDialog::ShowPicture() {
    const wxSize box = FromDIP(wxSize(280, 280));
    // The confirm view shows the Walleto logo instead of the QR code; if the logo fails to load,
    // the QR code stays shown.
    if (view_ == PollingView::Confirm) {
        wxBitmap logo = LoadPngImage(1121, wxS("resources/Walleto.png"));
        if (logo.IsOk()) {
            picture_->SetBitmap(logo);
            platform::setAccessibleName(picture_, wxS("Walleto"));
            return;
        }
    }
    platform::setAccessibleName(picture_, _("QR code to scan with the Walleto app"));
    if (!qrImage_.IsOk()) {
        return;  // the placeholder stays until the first code arrives
    }
    // An expired code is drawn faded.
    picture_->SetBitmap(
        fitted(view_ == PollingView::Expired ? FadeImage(qrImage_) : qrImage_, box));
}

void PollingDialog::WriteCountdown() {
    // Example: 125 seconds left gives m = 2 and s = 5, shown as "02:05".
    const int m = secondsLeft_ / 60;
    const int s = secondsLeft_ % 60;
    switch (view_) {
        case PollingView::Confirm:
            countdownText_->SetLabel(wxString::Format(_("You have %s minutes left to confirm."),
                                                      wxString::Format(wxS("%02d:%02d"), m, s)));
            break;
        case PollingView::Scan:
            countdownText_->SetLabel(
                wxString::Format(_("This code is valid for %02d:%02d minutes."), m, s));
            break;
        case PollingView::Expired:
            countdownText_->SetLabel(_("This code has expired."));
            break;
    }
    // A label's changed text would be its changed accessible name at every tick; a screen reader
    // hears the new minute, and reads the exact time in the label's text when asked.
    if (m != namedMinute_ || view_ != namedView_) {
        namedMinute_ = m;
        namedView_ = view_;
        platform::setAccessibleName(countdownText_, countdownText_->GetLabel());
    }
    countdownText_->GetParent()->Layout();
}

void PollingDialog::RestartCountdown() {
    if (view_ == PollingView::Expired || secondsLeft_ <= 0) {
        countdown_.Stop();
        timerPeriod_ = 0;
        return;
    }
    // The timer follows the poll interval but never runs faster than every 100 ms.
    const int period = std::max(poller_.pollInterval(), 100);
    // Restarting the timer at every poll with the same period would reset its phase, so it
    // restarts only when the period changes.
    if (countdown_.IsRunning() && period == timerPeriod_) {
        return;
    }
    timerPeriod_ = period;
    countdown_.Start(period, wxTIMER_CONTINUOUS);
}

void PollingDialog::OnTick(wxTimerEvent&) {
    if (view_ == PollingView::Expired) {
        return;
    }
    // Milliseconds are carried over between ticks. Example: with a 250 ms period, the fourth tick
    // makes 1000 ms and takes one second off; with 1500 ms, the first tick takes 1 second and
    // keeps 500 ms, and the second takes 2.
    const int period = timerPeriod_ > 0 ? timerPeriod_ : std::max(poller_.pollInterval(), 100);
    remainderMs_ += period;
    secondsLeft_ = std::max(0, secondsLeft_ - remainderMs_ / 1000);
    remainderMs_ %= 1000;
    WriteCountdown();
    if (secondsLeft_ == 0) {
        // Reaching zero locally expires the code without waiting for the service.
        SwitchView(PollingView::Expired);
    }
}

void PollingDialog::OnRefresh() {
    if (!hasJob_) {
        EndWith(kPollingRetry);
        return;
    }
    // abandon fails while a completion call is running; that call's result then ends the dialog.
    if (!poller_.abandon()) {
        return;  // the user confirmed meanwhile: the completion's result ends the dialog
    }
    qrBytes_.clear();
    qrImage_ = wxImage();
    confirming_ = false;
    // With secondsLeft_ at 0, the next Display restarts the countdown from the new session's time.
    secondsLeft_ = 0;
    remainderMs_ = 0;
    // Switching to the Confirm view with confirming_ cleared shows the logo and hides the code
    // block until the new session reports its state.
    SwitchView(PollingView::Confirm);
    // Replaces the "00:00" text that SwitchView just wrote, and the reset of namedMinute_ makes
    // the next countdown text renew the accessible name.
    countdownText_->SetLabel(wxString());
    namedMinute_ = -1;
    poller_.start();
}

void PollingDialog::OnDetails() {
    // The details dialog lives on this stack frame; detailsDialog_ points to it only while it is
    // modal, so EndWith can close it.
    DocFingerprintsDialog details(this, documents_);
    detailsDialog_ = &details;
    details.ShowModal();
    detailsDialog_ = nullptr;
    // An end requested while the details were open takes effect now, or waits for ShowModal if
    // this dialog is not modal.
    if (pendingEnd_ != 0) {
        const int result = pendingEnd_;
        pendingEnd_ = 0;
        if (IsModal()) {
            EndModal(result);
        } else {
            pendingEnd_ = result;
        }
    }
}

}  // namespace ovik::pcsign
