/*
 * Builds step 2 of the wizard: the name and national number to be certified, shown by an identity
 * fragment, and a consent box whose wrapped text also toggles it. Confirming disables the step and
 * runs steps_.agreement on a busy worker. OnAgreement, back on the GUI thread, either keeps the
 * fetched document and closes, or shows the failure and then ends the wizard or re-enables the
 * step. The controls sit directly on the panel, without a card.
 */
#include "ui/onboarding/verify_identity_dialog.h"

#include <optional>
#include <utility>
#include <vector>

#include "ui/account/identity_overview_fragment.h"
#include "ui/framework/dialog_worker.h"
#include "ui/framework/layout.h"
#include "ui/onboarding/wizard_parts.h"

namespace ovik::pcsign {

// consent is optional because it is built only after the box, lines and confirm button exist.
struct VerifyIdentityDialog::Parts {
    my_wxButton* confirm = nullptr;
    std::optional<ConsentBox> consent;
};

VerifyIdentityDialog::VerifyIdentityDialog(wxWindow* parent, const wxString& fullName,
                                           const std::string& nationalNumber, WizardSteps steps,
                                           std::uint64_t caller)
    : PopupDialog(parent, caller, wxSize(800, 700), wxS("scrivo")),
      steps_(std::move(steps)),
      parts_(std::make_unique<Parts>()) {
    wxWindow* p = panel_;
    p->SetBackgroundColour(GetBackgroundColour());
    const int d20 = FromDIP(20);

    WizardHead head = CreateWizardHead(this, p, _("Step 2 of 3: Confirm your personal info"), 2);

    auto* heading = CreateWizardText(p, wxID_ANY, _("Step 2. Confirm your personal info"), 16, true,
                                     FromDIP(800 - 2 * 96));
    const std::vector<wxStaticText*> intro = WrapWizardText(
        p, _("The following personal information will be used to create a signing certificate."),
        FromDIP(550), 12, false);

    auto* caption =
        CreateWizardText(p, kVerifyCaptionId, _("Personal information to be used:"), 14, true);
    auto* identity = new IdentityOverviewFragment(p, fullName, wxString::FromUTF8(nationalNumber),
                                                  kVerifyNameId, kVerifyNumberId);

    wxCheckBox* box = CreateConsentCheckBox(p, kVerifyCheckId);
    const std::vector<wxStaticText*> lines =
        WrapWizardText(p,
                       _("I have reviewed the personal information and confirm that this "
                         "information is correct."),
                       FromDIP(500), 12, false);
    for (wxStaticText* line : lines) {
        // The consent text may wrap into several labels, and every one of them gets the same
        // shared consent-line id.
        line->SetId(kWizardConsentLineId);
    }
    parts_->confirm = CreateWizardButton(p, kVerifyConfirmId, _("Confirm & continue"));
    // With OnRelease, the text toggles the box when the mouse button is released, so no
    // double-click handler is bound to it.
    parts_->consent.emplace(box, lines, parts_->confirm, ConsentBox::Toggle::OnRelease);

    auto* body = new wxBoxSizer(wxVERTICAL);
    body->Add(heading);
    body->AddSpacer(FromDIP(10));
    for (wxStaticText* line : intro) {
        body->Add(line);
    }
    body->AddSpacer(d20);
    body->Add(caption);
    body->AddSpacer(FromDIP(10));
    body->Add(identity, 0, wxEXPAND);
    body->AddSpacer(d20);
    auto* text = new wxBoxSizer(wxVERTICAL);
    for (wxStaticText* line : lines) {
        text->Add(line);
    }
    auto* boxRow = new wxBoxSizer(wxHORIZONTAL);
    boxRow->Add(box, 0, wxALIGN_CENTER_VERTICAL);
    boxRow->AddSpacer(FromDIP(10));
    boxRow->Add(text, 0, wxALIGN_CENTER_VERTICAL);
    body->Add(boxRow);
    body->AddSpacer(d20);
    body->Add(parts_->confirm);
    body->AddSpacer(d20);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(head.sizer, 0, wxEXPAND);
    sizer->Add(body, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(96));
    p->SetSizer(sizer);
    Layout();

    parts_->confirm->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnConfirmAndContinue(); });
    SetInitialFocus(box);
}

VerifyIdentityDialog::~VerifyIdentityDialog() = default;

void VerifyIdentityDialog::OnConfirmAndContinue() {
    if (!parts_->consent->IsTicked()) {
        return;
    }
    SetWizardBusy(this, true);
    // steps_.agreement is copied into the worker's lambda; the outcome comes back to OnAgreement
    // on the GUI thread.
    runBusyDialogWorker(
        this, [fetch = steps_.agreement]() noexcept { return fetch(); },
        [](VerifyIdentityDialog& dialog, StepOutcome<std::string> outcome) {
            dialog.OnAgreement(outcome.value ? &*outcome.value : nullptr, outcome.failure);
        });
}

// document is non-const so its contents can be moved out rather than copied.
void VerifyIdentityDialog::OnAgreement(std::string* document, const StepFailure& failure) {
    // When the dialog has already ended (closed or stopped), the fetched result is dropped.
    if (!IsModal()) {
        return;
    }
    if (document) {
        // Moving is enough here, since the outcome is discarded once this call returns.
        agreement_ = std::move(*document);
        RequestClose();
        return;
    }
    // A wizard-ending program exception ends the step with wxID_CANCEL; any other failure leaves
    // the step open.
    if (ShowStepFailure(this, failure, _("Failed to fetch agreement"))) {
        EndModal(wxID_CANCEL);
        return;
    }
    SetWizardBusy(this, false);
    // Leaving the busy state enables confirm along with every other control; Sync then ties it
    // back to the box.
    parts_->consent->Sync();
}

}  // namespace ovik::pcsign
