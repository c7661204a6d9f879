/*
 * Builds step 1 of the wizard and runs its one fetch. The constructor lays out the shared wizard
 * head and a card with language-specific links to the privacy statement and terms, a consent
 * question, and a check box whose label also toggles it; a ConsentBox keeps the confirm button
 * enabled only while the box is ticked. Confirming disables the step and runs steps_.accountStatus
 * on a busy worker. OnAccountStatus, back on the GUI thread, either stores the account fields and
 * closes, or shows the failure and then ends the wizard or re-enables the step for another try.
 */
#include "ui/onboarding/provide_agreement_dialog.h"

#include <wx/statbmp.h>

#include <optional>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "platform/paths.h"
#include "ui/framework/dialog_worker.h"
#include "ui/framework/layout.h"
#include "ui/framework/resource_helper.h"
#include "ui/onboarding/wizard_parts.h"

namespace ovik::pcsign {
namespace {

// One link row: an icon 20 DIP from the card's left edge beside a white text line whose link part
// opens address. Both are vertically centred, so a one-line link sits level with the icon.
wxSizer* linkRow(wxWindow* card, int imageId, const wxString& imagePath, const wxString& markup,
                 const wxString& address) {
    auto* icon = new wxStaticBitmap(card, wxID_ANY, LoadPngImage(imageId, imagePath));
    wxPanel* line = CreateWizardLinkLine(card, markup, address);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(icon, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, card->FromDIP(20));
    row->AddSpacer(card->FromDIP(10));
    row->Add(line, 1, wxALIGN_CENTER_VERTICAL);
    return row;
}

}  // namespace

// Parts is reached through a pointer, so the header needs no ConsentBox type. consent is optional
// because it can only be built late in the constructor, once the box, label and button exist.
struct ProvideAgreementDialog::Parts {
    my_wxButton* confirm = nullptr;
    std::optional<ConsentBox> consent;
};

ProvideAgreementDialog::ProvideAgreementDialog(wxWindow* parent, WizardSteps steps,
                                               std::uint64_t caller)
    : PopupDialog(parent, caller, wxSize(800, 700), wxS("scrivo")),
      steps_(std::move(steps)),
      parts_(std::make_unique<Parts>()) {
    wxWindow* p = panel_;
    p->SetBackgroundColour(GetBackgroundColour());
    const int d20 = FromDIP(20);

    WizardHead head =
        CreateWizardHead(this, p, _("Step 1 of 3: Agree with the general terms and conditions"), 1);

    // The heading wraps at the dialog width less the 96 DIP body margin on each side: 800 - 2 * 96
    // = 608 DIP.
    auto* heading = CreateWizardText(p, kProvideHeadingId,
                                     _("Step 1. Agree with the general terms and conditions"), 16,
                                     true, FromDIP(800 - 2 * 96));
    const std::vector<wxStaticText*> intro =
        WrapWizardText(p,
                       _("We need your consent to retrieve and use your personal information in "
                         "order to create your remote signing certificate."),
                       FromDIP(550), 12, false);

    RoundedPanel* card = CreateWizardCard(p);
    auto* readTitle = CreateWizardText(card, wxID_ANY, _("Read and agree"), 14, true);

    const wxString docs = wxS("https://") + wxString::FromUTF8(platform::paths::docsHost());
    const wxString language = wxString::FromUTF8(Settings::get().getLanguage());
    wxSizer* privacy =
        linkRow(card, 1107, wxS("resources/first.png"), _("Read the [[privacy statement]]."),
                docs + wxS("/docs/privacynotice?uiLanguage=") + language);
    wxSizer* terms =
        linkRow(card, 1108, wxS("resources/second.png"), _("Read the [[terms & conditions]]."),
                docs + wxS("/docs/TermsAndConditions?uiLanguage=") + language);

    const std::vector<wxStaticText*> question =
        WrapWizardText(card,
                       _("Do you allow us to retrieve your personal information in order to "
                         "create your signing certificate?"),
                       FromDIP(500), 12, true);

    wxCheckBox* box = CreateConsentCheckBox(card, kProvideCheckId);
    auto* label =
        CreateWizardText(card, kProvideLabelId,
                         _("I have read and agree with the privacy statement and terms of use."),
                         12, false, FromDIP(500));
    parts_->confirm = CreateWizardButton(card, kProvideConfirmId, _("Confirm & continue"));
    // With OnPress, a press on the label toggles the box. ConsentBox also syncs at once, so
    // confirm starts disabled while the box is unticked.
    parts_->consent.emplace(box, std::vector<wxStaticText*>{label}, parts_->confirm,
                            ConsentBox::Toggle::OnPress);

    auto* cardSizer = new wxBoxSizer(wxVERTICAL);
    cardSizer->Add(readTitle, 0, wxALL, d20);
    // Off the card's right border too, which the white link lines would paint over.
    cardSizer->Add(privacy, 0, wxEXPAND | wxRIGHT, d20);
    cardSizer->AddSpacer(FromDIP(15));
    cardSizer->Add(terms, 0, wxEXPAND | wxRIGHT, d20);
    cardSizer->AddSpacer(FromDIP(15));
    cardSizer->Add(CreateWizardLine(card), 0, wxEXPAND | wxLEFT | wxRIGHT, d20);
    auto* questionColumn = new wxBoxSizer(wxVERTICAL);
    for (wxStaticText* line : question) {
        questionColumn->Add(line);
    }
    cardSizer->Add(questionColumn, 0, wxALL, d20);
    auto* boxRow = new wxBoxSizer(wxHORIZONTAL);
    boxRow->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, d20);
    boxRow->AddSpacer(FromDIP(10));
    boxRow->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    cardSizer->Add(boxRow, 0, wxEXPAND);
    cardSizer->AddSpacer(d20);
    cardSizer->Add(parts_->confirm, 0, wxLEFT | wxBOTTOM, d20);
    card->SetSizer(cardSizer);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(heading);
    body->AddSpacer(FromDIP(10));
    for (wxStaticText* line : intro) {
        body->Add(line);
    }
    body->AddSpacer(d20);
    body->Add(card, 0, wxEXPAND);
    body->AddSpacer(d20);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(head.sizer, 0, wxEXPAND);
    // The body gets 96 DIP margins, which the heading's wrap width above accounts for; the head
    // spans the full width.
    sizer->Add(body, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(96));
    p->SetSizer(sizer);
    Layout();

    parts_->confirm->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConfirmAndContinue(); });
    // The consent is what the step asks for; its links come before it in the Tab order.
    SetInitialFocus(box);
}

ProvideAgreementDialog::~ProvideAgreementDialog() = default;

void ProvideAgreementDialog::OnConfirmAndContinue() {
    // Without a tick, nothing happens, however the press arrived.
    if (!parts_->consent->IsTicked()) {
        return;
    }
    // Going busy before the worker starts disables every control, including confirm and the box,
    // and refuses window-manager closes until the outcome arrives.
    SetWizardBusy(this, true);
    // Only the fetch function is copied into the worker's lambda, so the worker never touches the
    // dialog; the second lambda receives the outcome on the GUI thread.
    runBusyDialogWorker(
        this, [fetch = steps_.accountStatus]() noexcept { return fetch(); },
        [](ProvideAgreementDialog& dialog, StepOutcome<AccountStatus> outcome) {
            // A null status tells OnAccountStatus to use the failure instead.
            dialog.OnAccountStatus(outcome.value ? &*outcome.value : nullptr, outcome.failure);
        });
}

void ProvideAgreementDialog::OnAccountStatus(const AccountStatus* status,
                                             const StepFailure& failure) {
    // Ended meanwhile (closed, stopped): the result is not wanted.
    if (!IsModal()) {
        return;
    }
    if (status) {
        // The fields are stored before RequestClose, so the caller can read them through the
        // getters once the dialog has ended.
        accountActive_ = status->active;
        fullName_ = status->fullName;
        canSign_ = status->canSign;
        nationalNumber_ = status->rrnr;
        RequestClose();
        return;
    }
    // ShowStepFailure returns true only for a program exception whose failure is marked as ending
    // the wizard; the step then ends with wxID_CANCEL.
    if (ShowStepFailure(this, failure, _("Failed to fetch account information"))) {
        EndModal(wxID_CANCEL);
        return;
    }
    SetWizardBusy(this, false);
    // Leaving the busy state enables every control, including confirm; Sync then sets confirm back
    // to the box's state, so an unticked box keeps it disabled.
    parts_->consent->Sync();
}

}  // namespace ovik::pcsign
