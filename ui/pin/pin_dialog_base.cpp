/*
 * Shared body of the eID PIN dialogs. It lays out the PIN card, checks the typed PIN, signs on a
 * worker and turns the result into an end of the dialog or a message. In keyboard mode, a valid
 * PIN enables submit; OnSubmit hands it to startPinWork while busy_ disables the controls, and the
 * result either ends the modal loop or calls leaveBusy. In PIN-pad mode, the buttons are hidden
 * and ShowModal starts startPinpadWork. The reader's statuses and the countdown then drive the
 * message text. Subclasses supply the labels and may replace either work method.
 */
#include "ui/pin/pin_dialog_base.h"

#include <wx/font.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include <utility>

#include "platform/accessibility.h"
#include "ui/framework/dialog_worker.h"
#include "ui/framework/layout.h"
#include "ui/framework/resource_helper.h"

namespace ovik::pcsign {
namespace {

const wxColour kErrorColour(200, 0, 0);
const wxColour kCountdownColour(15, 108, 189);
const wxColour kHintColour(120, 120, 120);
const wxColour kBusyPanelColour(238, 241, 247);

// Overwrites a copy of the PIN that the toolkit handed us before it is freed.
void wipe(wxString& text) {
    for (wxString::iterator it = text.begin(); it != text.end(); ++it) {
        *it = wxUniChar(0u);
    }
    text.clear();
}

}  // namespace

PinDialogBase::PinDialogBase(wxWindow* parent, std::uint64_t caller, const wxSize& sizeDip,
                             bool pinpad, std::string data, CertPtr certificate)
    : PinTimeoutDialog(parent, caller, sizeDip, wxS("scrivo")),
      pinpad_(pinpad),
      data_(std::move(data)),
      certificate_(std::move(certificate)) {
    // The result PinTimeoutDialog is given for a timeout. onTimeout below defers to that base only
    // when there is no PIN pad.
    SetTimeoutResult(wxID_ABORT);
}

wxFont PinDialogBase::DialogFont(int points, int weight) {
    wxFont font{wxFontInfo(points)};
    // A numeric weight allows the semi-bold 600 as well as the named weights.
    font.SetNumericWeight(weight);
    return font;
}

bool PinDialogBase::IsValidPin(const wxString& pin) {
    // Counts characters and accepts only ASCII digits: "1234" passes, while "123", "1234567890123"
    // and "12a4" fail.
    if (pin.length() < 4 || pin.length() > 12) {
        return false;
    }
    for (wxUniChar c : pin) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

wxString PinDialogBase::wrongPinMessage(int remainingAttempts) {
    // Any count outside 0 to 2, including the -1 used when no count is known, gets the general
    // text.
    switch (remainingAttempts) {
        case 0:
            return cardLockedMessage();
        case 1:
            return _(
                "PIN is incorrect: final attempt. The next invalid attempt will cause your "
                "eID card to be blocked.");
        case 2:
            return _("PIN is incorrect: 2 attempts remaining.");
        default:
            return _("The entered PIN was incorrect. Please enter the correct PIN.");
    }
}

wxString PinDialogBase::cardLockedMessage() {
    return _(
        "Your eID card is locked. Please go the municipality with your PUK code to unlock "
        "it.");
}

// ---- layout ----

void PinDialogBase::BuildStandardLayout(const StandardTexts& texts) {
    wxWindow* p = panel_;
    auto* header = new wxStaticText(p, texts.headerId, texts.header);
    header->SetFont(DialogFont(14, wxFONTWEIGHT_SEMIBOLD));
    // Within the dialog's margins, also with larger text.
    header->Wrap(GetClientSize().x - 2 * FromDIP(24));

    // PIN label at 15 points semi-bold with an 8 DIP gap below it. There is no intro and no busy
    // label.
    const PinCard card = CreatePinCard(
        {texts.pinId, texts.busyPanelText, 15, wxFONTWEIGHT_SEMIBOLD, 8, nullptr, nullptr});

    // This is called from the derived constructors, so submitLabel resolves to the subclass's
    // override.
    submit_ = CreateButton(p, texts.submitId, submitLabel(), Primary);
    cancel_ = CreateButton(p, texts.cancelId, _("Cancel"), Secondary);
    buttonRow_ = new wxBoxSizer(wxHORIZONTAL);
    // The spacer pushes both buttons to the right edge, with Cancel to the left of submit.
    buttonRow_->AddStretchSpacer();
    buttonRow_->Add(cancel_, 0, wxRIGHT, FromDIP(12));
    buttonRow_->Add(submit_, 0);

    auto* main = new wxBoxSizer(wxVERTICAL);
    main->Add(header, 0, wxBOTTOM, FromDIP(14));
    main->Add(CreateStepHeader(p, _("Connect card reader"), _("Enter PIN code"), true), 0, wxBOTTOM,
              FromDIP(16));
    main->Add(card.panel, 0, wxEXPAND | wxBOTTOM, FromDIP(16));
    main->Add(buttonRow_, 0, wxEXPAND);
    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(main, 1, wxEXPAND | wxALL, FromDIP(24));
    p->SetSizer(outer);
    // Must come last: it binds and shows or hides submit_, pin_, hint_, buttonRow_ and busyPanel_,
    // all created above.
    FinishConstruction(card.countdown, card.panel);
}

PinDialogBase::PinCard PinDialogBase::CreatePinCard(const PinCardLayout& layout) {
    auto* card = new RoundedPanel(panel_, wxID_ANY, wxTAB_TRAVERSAL, 4.0);
    card->SetBackgroundColour(*wxWHITE);
    auto* picture =
        new wxStaticBitmap(card, wxID_ANY, LoadPngImage(106, wxS("resources/eID-reader.png")));
    wxWindow* intro = layout.intro ? layout.intro(card) : nullptr;
    auto* pinLabel = new wxStaticText(card, wxID_ANY, _("eID PIN"));
    pinLabel->SetFont(DialogFont(layout.labelPoints, layout.labelWeight));
    // Sets pin_, which the next line reads.
    CreatePinCtrl(card, layout.pinId);
    // A password entry has no name of its own; it is read as the label above it.
    platform::setAccessibleName(pin_, pinLabel->GetLabelText());
    wxStaticText* countdown = CreateCountdown(card);
    // Creates hint_, message_ and error_, which the rows below place.
    CreateMessageLabels(card);
    wxWindow* busyLabel = layout.busyLabel ? layout.busyLabel(card) : nullptr;
    // Sets busyPanel_, hidden until showBusy or the PIN-pad setup shows it.
    CreateBusyPanel(card, layout.busyPanelText);

    auto* hintRow = new wxBoxSizer(wxHORIZONTAL);
    hintRow->Add(hint_, 0, wxALIGN_CENTER_VERTICAL);
    hintRow->AddStretchSpacer();
    hintRow->Add(countdown, 0, wxALIGN_CENTER_VERTICAL);
    hintRow->SetMinSize(wxSize(FromDIP(400), -1));  // as wide as the PIN field
    auto* column = new wxBoxSizer(wxVERTICAL);
    if (intro) {
        column->Add(intro, 0, wxBOTTOM, FromDIP(12));
    }
    column->Add(pinLabel, 0, wxBOTTOM, FromDIP(layout.labelGapDip));
    column->Add(pin_, 0, wxBOTTOM, FromDIP(6));
    column->Add(hintRow, 0, wxBOTTOM, FromDIP(6));
    column->Add(message_, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
    column->Add(error_, 0, wxEXPAND | wxBOTTOM, FromDIP(6));
    if (busyLabel) {
        column->Add(busyLabel, 0, wxBOTTOM, FromDIP(6));
    }
    column->Add(busyPanel_, 0, wxEXPAND | wxTOP, FromDIP(4));
    auto* cardSizer = new wxBoxSizer(wxHORIZONTAL);
    cardSizer->Add(picture, 0, wxALIGN_TOP | wxALL, FromDIP(20));
    // The column takes the card's width left over beside the picture.
    cardSizer->Add(column, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, FromDIP(20));
    card->SetSizer(cardSizer);
    return {card, countdown};
}

wxTextCtrl* PinDialogBase::CreatePinCtrl(wxWindow* parent, wxWindowID id) {
    // Enter in this field sends wxEVT_TEXT_ENTER, which FinishConstruction routes to OnSubmit.
    pin_ = new wxTextCtrl(parent, id, wxEmptyString, wxDefaultPosition, FromDIP(wxSize(400, 32)),
                          wxTE_PASSWORD | wxTE_PROCESS_ENTER);
    pin_->SetFont(DialogFont(16, wxFONTWEIGHT_NORMAL));
    // The minimum keeps the sizers from shrinking the field below 400 x 32 DIP.
    pin_->SetMinSize(FromDIP(wxSize(400, 32)));
    return pin_;
}

wxStaticText* PinDialogBase::CreateCountdown(wxWindow* parent) {
    auto* label = new wxStaticText(parent, wxID_ANY, wxS("01:00"));
    label->SetFont(DialogFont(14, wxFONTWEIGHT_SEMIBOLD));
    label->SetForegroundColour(kCountdownColour);
    return label;
}

void PinDialogBase::CreateMessageLabels(wxWindow* parent) {
    hint_ = new wxStaticText(parent, wxID_ANY, _("Format: Between 4 and 12 digits"));
    hint_->SetFont(DialogFont(11, wxFONTWEIGHT_NORMAL));
    hint_->SetForegroundColour(kHintColour);
    message_ = new wxStaticText(parent, wxID_ANY, wxEmptyString);
    message_->SetFont(DialogFont(11, wxFONTWEIGHT_NORMAL));
    message_->SetForegroundColour(*wxBLACK);
    // message_ and error_ stay hidden until showPinpadMessage or showError fills them.
    message_->Hide();
    error_ = new wxStaticText(parent, wxID_ANY, wxEmptyString);
    error_->SetFont(DialogFont(11, wxFONTWEIGHT_NORMAL));
    error_->SetForegroundColour(kErrorColour);
    error_->Hide();
}

wxWindow* PinDialogBase::CreateBusyPanel(wxWindow* parent, const wxString& text) {
    // A 22 DIP radius on a 44 DIP-high panel gives round ends. The border takes the fill colour,
    // so no outline shows.
    auto* panel = new RoundedPanel(parent, wxID_ANY, wxBORDER_NONE, 22.0);
    panel->SetBackgroundColour(kBusyPanelColour);
    panel->SetBorderColour(kBusyPanelColour);
    auto* label = new wxStaticText(panel, wxID_ANY, text);
    label->SetFont(DialogFont(11, wxFONTWEIGHT_SEMIBOLD));
    label->SetBackgroundColour(kBusyPanelColour);
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    sizer->Add(label, 0, wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, FromDIP(22));
    panel->SetSizer(sizer);
    panel->SetMinSize(wxSize(-1, FromDIP(44)));
    panel->Hide();
    busyPanel_ = panel;
    return panel;
}

my_wxButton* PinDialogBase::CreateButton(wxWindow* parent, wxWindowID id, const wxString& label,
                                         ButtonKind kind) {
    auto* button = new my_wxButton(parent, id, label);
    // Primary is taken to be the button's starting kind, so only other kinds are set.
    if (kind != Primary) {
        button->SetKind(kind);
    }
    button->SetFont(DialogFont(14, wxFONTWEIGHT_BOLD));
    FitButton(button);
    return button;
}

void PinDialogBase::FitButton(my_wxButton* button) {
    // At least 120 x 42 DIP, and wide enough for its label ("Create signing certificate").
    button->SetMinSize(wxDefaultSize);
    button->InvalidateBestSize();
    const wxSize best = button->GetBestSize();
    button->SetMinSize(wxSize(std::max(FromDIP(120), best.x), std::max(FromDIP(42), best.y)));
}

void PinDialogBase::FinishConstruction(wxStaticText* countdown, wxWindow* card) {
    card_ = card;
    submit_->Bind(wxEVT_BUTTON, &PinDialogBase::OnSubmit, this);
    pin_->Bind(wxEVT_TEXT_ENTER, &PinDialogBase::OnSubmit, this);
    // Every edit reruns the rule, so submit is enabled exactly while the text is a valid PIN.
    pin_->Bind(wxEVT_TEXT, [this](wxCommandEvent&) { applyPinRule(); });
    if (cancel_) {
        cancel_->Bind(wxEVT_BUTTON, &PinDialogBase::OnCancel, this);
    }
    Bind(wxEVT_CLOSE_WINDOW, &PinDialogBase::OnClose, this);
    Bind(wxEVT_CHAR_HOOK, &PinDialogBase::OnCharHook, this);

    // PIN-pad mode: no close box, no Escape, no buttons and no typing. Only the busy panel and the
    // keypad message show.
    if (pinpad_) {
        EnableCloseButton(false);
        SetEscapeId(wxID_NONE);
        hint_->Hide();
        buttonRow_->ShowItems(false);
        pin_->Clear();
        pin_->Disable();
        busyPanel_->Show();
        showPinpadMessage(_("Enter your PIN code on your PINpad reader to continue.\n\nTo stop "
                            "this operation, you must cancel it on your PINpad reader."),
                          false);
    } else {
        // Keyboard mode: submit stays off until applyPinRule sees a valid PIN.
        submit_->Disable();
    }
    StartCountdown(countdown);
    panel_->Layout();
    panel_->FitInside();
}

// ---- PIN entry ----

void PinDialogBase::applyPinRule() {
    // While busy or on a PIN pad, submit must stay as enterBusy or the PIN-pad setup left it.
    if (pinpad_ || busy_) {
        return;
    }
    wxString typed = pin_->GetValue();
    submit_->Enable(IsValidPin(typed));
    // The copy taken from the control is overwritten before it goes out of scope.
    wipe(typed);
}

void PinDialogBase::OnSubmit(wxCommandEvent&) {
    // Enter also comes here, so the enabled check is what holds the PIN rule for that path.
    if (pinpad_ || busy_ || !submit_->IsEnabled()) {
        return;
    }
    wxString typed = pin_->GetValue();
    // Only digits pass the PIN rule, so the narrow copy is the characters themselves.
    PinBuffer pin(typed.length());
    for (wxUniChar c : typed) {
        // For digits the mask changes nothing: '7' is 0x37 either way.
        pin.push_back(static_cast<char>(c.GetValue() & 0x7F));
    }
    wipe(typed);
    error_->SetLabel(wxEmptyString);
    error_->Hide();
    // The countdown pauses while the card works; leaveBusy restarts it.
    StopCountdown();
    enterBusy();
    startPinWork(std::move(pin));
}

void PinDialogBase::startPinWork(PinBuffer pin) {
    // The default work needs both the data and a certificate. Without them no worker starts, and
    // the dialog goes back to entry with an error.
    if (data_.empty() || !certificate_) {
        leaveBusy();
        showError(_("Signing parameters are missing. Cannot continue."));
        return;
    }
    runDialogWorker(
        this,
        [data = data_, certificate = certificate_, pin = std::move(pin)]() mutable noexcept {
            // The card gets its own copy, and the worker's buffer is wiped right after. The result
            // is handed to onPinResult on the dialog's thread.
            CardSignResult result = signWithPin(data, pin.copy(), certificate);
            pin.wipe();
            return result;
        },
        [](PinDialogBase& dialog, CardSignResult result) { dialog.onPinResult(result); });
}

void PinDialogBase::onPinResult(const CardSignResult& result) {
    // A dialog closed while its card signed (SignPINDialog) but not yet freed has nothing to end.
    if (!IsModal()) {
        return;
    }
    if (result.ok) {
        // The signature stays readable after EndModal through the subclasses' accessors.
        signature_ = result.signature;
        finish(wxID_OK);
        return;
    }
    leaveBusy();
    if (result.pinLocked) {
        showError(lockedMessage());
        return;
    }
    if (result.pinIncorrect) {
        onWrongPin(result.remainingAttempts);
        return;
    }
    // The card's error text is looked up in the translation catalogue. An empty text gets the
    // general message.
    showError(result.errorText.empty() ? _("Signing failed. Please try again.")
                                       : wxGetTranslation(wxString::FromUTF8(result.errorText)));
    // Submit is enabled again only if the field still holds a valid PIN, and the text is selected
    // so typing replaces it.
    applyPinRule();
    pin_->SetFocus();
    pin_->SelectAll();
}

void PinDialogBase::onWrongPin(int remainingAttempts) {
    showError(wrongPinMessage(remainingAttempts));
    // Clearing the field makes applyPinRule disable submit until a new PIN is typed.
    pin_->Clear();
    applyPinRule();
    pin_->SetFocus();
}

void PinDialogBase::enterBusy() {
    // Set first, so the applyPinRule calls from text events are ignored while the card works.
    busy_ = true;
    EnableControls(this, false);
    EnableCloseButton(false);
    const wxString busyLabel = busySubmitLabel();
    if (!busyLabel.empty()) {
        submit_->SetLabel(busyLabel);
        FitButton(submit_);
    }
    showBusy(true);
    panel_->Layout();
}

void PinDialogBase::leaveBusy() {
    busy_ = false;
    // This also enables submit, so the applyPinRule call below, made after busy_ is false, turns
    // it off again unless the field holds a valid PIN.
    EnableControls(this, true);
    EnableCloseButton(true);
    restoreSubmitLabel();
    showBusy(false);
    RestartCountdown();
    applyPinRule();
    panel_->Layout();
}

void PinDialogBase::restoreSubmitLabel() {
    submit_->SetLabel(submitLabel());
    FitButton(submit_);
}

void PinDialogBase::showError(const wxString& text) {
    error_->SetLabel(text);
    // The card's width less a margin, and never wider than the column that holds the label.
    int width = card_ ? card_->GetClientSize().x - FromDIP(60) : 0;
    if (wxSizer* column = error_->GetContainingSizer(); column && column->GetSize().x > 0) {
        width = std::min(width, column->GetSize().x);
    }
    error_->Wrap(std::max(width, FromDIP(200)));
    error_->Show();
    panel_->Layout();
    panel_->FitInside();
}

void PinDialogBase::finish(int result) {
    StopCountdown();
    // finish may run after the modal loop has ended, as from a late result, and then only stops
    // the countdown.
    if (IsModal()) {
        EndModal(result);
    }
}

void PinDialogBase::OnCancel(wxCommandEvent&) {
    // While the card works, Cancel does nothing; the result decides how the dialog ends.
    if (busy_) {
        return;
    }
    finish(wxID_CANCEL);
}

void PinDialogBase::OnClose(wxCloseEvent& event) {
    // A running PIN pad cannot be closed unless the missing-parameters message was shown. A busy
    // dialog can be closed only if closesWhileBusy allows it. A close that cannot be vetoed goes
    // ahead anyway.
    const bool refuse = (pinpad_ && !pinpadFailed_) || (busy_ && !closesWhileBusy());
    if (refuse && event.CanVeto()) {
        event.Veto();
        return;
    }
    StopCountdown();
    if (IsModal()) {
        EndModal(wxID_CANCEL);
    } else {
        // A dialog that is not modal is left to the default close handling.
        event.Skip();
    }
}

void PinDialogBase::OnCharHook(wxKeyEvent& event) {
    // Only a plain Escape is handled here; other keys pass on.
    if (event.GetKeyCode() != WXK_ESCAPE || event.GetModifiers() != wxMOD_NONE) {
        event.Skip();
        return;
    }
    // Our buttons are drawn by us and are not the toolkit's buttons, which its own Escape
    // handling looks for: the escape identifier is honoured here.
    if (cancel_ && GetEscapeId() == cancel_->GetId() && cancel_->IsShown() &&
        cancel_->IsEnabled()) {
        wxCommandEvent click(wxEVT_BUTTON, cancel_->GetId());
        click.SetEventObject(cancel_);
        // Escape acts as a click, so OnCancel's busy check applies. The event is not skipped, so
        // the toolkit does not also act on it.
        cancel_->GetEventHandler()->ProcessEvent(click);
    }
}

// ---- PIN pad ----

int PinDialogBase::ShowModal() {
    if (pinpad_) {
        // Deferred so the keypad dialogue starts once the modal loop runs and the dialog is up.
        // pinpadStarted_ keeps it to one start.
        CallAfter(&PinDialogBase::StartPinpadSigning);
    }
    return PinTimeoutDialog::ShowModal();
}

void PinDialogBase::StartPinpadSigning() {
    if (pinpadStarted_) {
        return;
    }
    pinpadStarted_ = true;
    startPinpadWork();
}

void PinDialogBase::showMissingParameters() {
    // Nothing runs on the reader: no time runs out, and the reader is not "not responding".
    StopCountdown();
    if (wxStaticText* countdown = GetCountdownLabel()) {
        countdown->Hide();
    }
    showPinpadMessage(_("Signing parameters are missing. Cannot continue."), true);
    // This makes OnClose accept a close from now on, and the close box is enabled again to allow
    // it.
    pinpadFailed_ = true;
    EnableCloseButton(true);
}

void PinDialogBase::startPinpadWork() {
    if (data_.empty() || !certificate_) {
        showMissingParameters();
        return;
    }
    // Each call from the signing code is posted through the dialog link and runs on the dialog's
    // thread.
    pinpad::Target target = [link = DialogLink<PinDialogBase>(this)](std::function<void()> call) {
        link.post([call = std::move(call)](PinDialogBase&) { call(); });
    };
    pinpad::StartSigning(
        std::move(target), data_, certificate_,
        [this](std::string signature) {
            signature_ = std::move(signature);
            finish(wxID_OK);
        },
        [this] { finish(wxID_CANCEL); },
        [this](pinpad::SigningStatus status, int number) { onPinpadStatus(status, number); });
}

void PinDialogBase::onPinpadStatus(pinpad::SigningStatus status, int attempts) {
    // Every keypad status counts as the reader being alive: the countdown starts again and shows,
    // even after onTimeout has hidden it.
    RestartCountdown();
    if (wxStaticText* countdown = GetCountdownLabel(); countdown && !countdown->IsShown()) {
        countdown->Show();
    }
    wxString text;
    switch (status) {
        case pinpad::SigningStatus::PinIncorrect:
            // Only counts 0 to 2 have their own text; for example, 3 or -1 gets the general retry
            // text.
            text = attempts == 0 || attempts == 1 || attempts == 2
                       ? wrongPinMessage(attempts)
                       : _("Incorrect PIN. Please retry on the reader keypad.");
            break;
        case pinpad::SigningStatus::PinLocked:
            text = _("The PIN is locked. Please remove your card.");
            break;
        case pinpad::SigningStatus::Error:
            text = _("Unexpected error. Please remove your card.");
            break;
    }
    // A status not listed above leaves the shown message as it is.
    if (!text.empty()) {
        showPinpadMessage(text, true);
    }
}

void PinDialogBase::onTimeout() {
    // In keyboard mode the base's timeout handling applies.
    if (!pinpad_) {
        PinTimeoutDialog::onTimeout();
        return;
    }
    // The reader's keypad dialogue cannot be ended from here: only a warning, once. A keypad
    // status shown since then is the reader's own word and stays.
    StopCountdown();
    if (wxStaticText* countdown = GetCountdownLabel()) {
        countdown->Hide();
    }
    // Later timeouts only hide the countdown again.
    if (pinpadTimeoutShown_) {
        return;
    }
    pinpadTimeoutShown_ = true;
    showPinpadMessage(_("The PINpad reader is not responding.") + wxS("\n\n") +
                          _("You must cancel the operation directly on your PINpad reader (or "
                            "remove your card)."),
                      true);
}

void PinDialogBase::showPinpadMessage(const wxString& text, bool isError) {
    const wxColour colour = isError ? kErrorColour : *wxBLACK;
    // A locked card repeats its status every 100 ms: the same words need no new layout.
    if (message_->IsShown() && !error_->IsShown() && shownMessage_ == text &&
        message_->GetForegroundColour() == colour) {
        return;
    }
    shownMessage_ = text;  // the label itself holds the wrapped lines
    message_->SetLabel(text);
    message_->SetForegroundColour(colour);
    // At most 400 DIP, the PIN field's width, and never wider than the column once it has a size.
    int width = FromDIP(400);
    if (wxSizer* column = message_->GetContainingSizer(); column && column->GetSize().x > 0) {
        width = std::min(width, column->GetSize().x);
    }
    message_->Wrap(width);
    message_->Show();
    // A keypad message replaces any error line.
    error_->SetLabel(wxEmptyString);
    error_->Hide();
    panel_->Layout();
    panel_->FitInside();
    // The dialog is laid out too, since the message can change the panel's height.
    Layout();
}

}  // namespace ovik::pcsign
