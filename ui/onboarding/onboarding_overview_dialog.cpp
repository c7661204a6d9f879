/*
 * Builds the wizard's opening page: a picture, a title, an introduction that names the public
 * service, and a white card listing three steps above the create and cancel buttons. The whole
 * layout is made once in the constructor. The anonymous stepRow helper builds each step as an icon
 * beside a heading and a wrapped description, so all three steps share one geometry. The dialog
 * must be run modally: its only result is the button pressed, wxID_OK for create and wxID_CANCEL
 * for cancel.
 */
#include "ui/onboarding/onboarding_overview_dialog.h"

#include <wx/statbmp.h>

#include <vector>

#include "platform/accessibility.h"
#include "platform/paths.h"
#include "ui/framework/layout.h"
#include "ui/framework/resource_helper.h"
#include "ui/onboarding/wizard_parts.h"

namespace ovik::pcsign {
namespace {

// One step of the card: icon, then a heading over its description.
wxSizer* stepRow(wxWindow* card, int imageId, const wxString& imagePath, const wxString& heading,
                 const wxString& description) {
    auto* icon = new wxStaticBitmap(card, wxID_ANY, LoadPngImage(imageId, imagePath));
    // Heading and description both wrap at 500 DIP, so the text column keeps one width however
    // long the translation is.
    auto* title = CreateWizardText(card, wxID_ANY, heading, 12, true, card->FromDIP(500));
    const std::vector<wxStaticText*> lines =
        WrapWizardText(card, description, card->FromDIP(500), 12, false);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(title);
    column->AddSpacer(card->FromDIP(5));
    for (wxStaticText* line : lines) {
        column->Add(line);
    }
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    // The icon is top-aligned rather than centred, so it stays level with the heading when the
    // description runs to several lines.
    row->Add(icon, 0, wxALIGN_TOP);
    row->AddSpacer(card->FromDIP(15));
    // Proportion 1 gives the text column whatever width the fixed-size icon and spacer leave.
    row->Add(column, 1);
    return row;
}

}  // namespace

OnboardingOverviewDialog::OnboardingOverviewDialog(wxWindow* parent, std::uint64_t caller)
    : PopupDialog(parent, caller, wxSize(800, 750), wxS("scrivo")) {
    wxWindow* p = panel_;
    p->SetBackgroundColour(GetBackgroundColour());
    // The service name is read once and used twice: in the introduction and in the first step's
    // description.
    const wxString host = wxString::FromUTF8(platform::paths::publicServiceName());
    const int d20 = FromDIP(20);

    auto* image =
        new wxStaticBitmap(p, wxID_ANY, LoadPngImage(1106, wxS("resources/onboarding.png")));
    auto* title =
        CreateWizardText(p, kOverviewTitleId, _("Create your signing certificate"), 20, true);
    const std::vector<wxStaticText*> intro = WrapWizardText(
        p,
        wxString::Format(_("You are using %s for the first time. To digitally sign "
                           "documents in a quick and safe way making use of your eID or "
                           "Walleto, you first need to create your signing certificate "
                           "and a related user account. You only need to do this once."),
                         host),
        FromDIP(600), 12, false);

    RoundedPanel* card = CreateWizardCard(p);
    auto* cardSizer = new wxBoxSizer(wxVERTICAL);
    // Each Step holds one row's inputs, so the three rows come from one loop rather than three
    // copies of the same calls.
    struct Step {
        int imageId;
        const wxString imagePath;
        wxString heading;
        wxString description;
    };
    const Step steps[] = {
        {1107, wxS("resources/first.png"), _("Agree with the general terms and conditions"),
         wxString::Format(_("Read and accept the general terms and conditions of %s to allow the "
                            "use of your personal data for creating a remote signing "
                            "certificate."),
                          host)},
        {1108, wxS("resources/second.png"), _("Confirm your personal info"),
         _("Review and confirm the personal information used for your remote signing "
           "certificate.")},
        {1109, wxS("resources/third.png"), _("Sign the user agreement"),
         _("Sign the user agreement and confirm that a remote signing certificate may be created "
           "for you.")},
    };
    // A separator line goes before each step, so three steps give three lines, and no line follows
    // the last step.
    bool first = true;
    for (const Step& step : steps) {
        // The first line keeps off the card's rounded border.
        cardSizer->Add(CreateWizardLine(card), 0, wxEXPAND | wxLEFT | wxRIGHT | (first ? wxTOP : 0),
                       d20);
        first = false;
        // A border of 20 DIP on every side spaces each step from the separator lines above and
        // below it.
        cardSizer->Add(stepRow(card, step.imageId, step.imagePath, step.heading, step.description),
                       0, wxEXPAND | wxALL, d20);
    }
    auto* create = CreateWizardButton(card, kOverviewCreateId, _("Create signing certificate"));
    auto* cancel = CreateWizardButton(card, kOverviewCancelId, _("Cancel"), Secondary);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(create);
    buttons->AddSpacer(FromDIP(10));
    buttons->Add(cancel);
    // There is no top border here, because the last step's 20 DIP bottom border already spaces the
    // buttons.
    cardSizer->Add(buttons, 0, wxLEFT | wxRIGHT | wxBOTTOM, d20);
    card->SetSizer(cardSizer);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(image, 0, wxALIGN_CENTER_HORIZONTAL | wxTOP | wxLEFT | wxRIGHT, d20);
    sizer->AddSpacer(FromDIP(10));
    sizer->Add(title, 0, wxALIGN_CENTER_HORIZONTAL);
    for (std::size_t i = 0; i < intro.size(); ++i) {
        sizer->Add(intro[i], 0, wxALIGN_CENTER_HORIZONTAL | wxTOP, FromDIP(i == 0 ? 10 : 2));
    }
    sizer->AddSpacer(d20);
    // The card is inset 80 DIP on each side and, with wxEXPAND, fills the width between those
    // insets.
    sizer->Add(card, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(80));
    sizer->AddSpacer(d20);
    p->SetSizer(sizer);
    // Layout runs after SetSizer so the sizes computed above take effect before the dialog is
    // shown.
    Layout();

    // EndModal requires that the dialog was started with ShowModal; the code passed here is what
    // the caller branches on.
    create->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_OK); });
    cancel->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_CANCEL); });
    // Keyboard focus starts on the main action, create.
    SetInitialFocus(create);
    // A screen reader announces the new window by its name: the wizard's, not the program's.
    platform::setAccessibleName(this, title->GetLabelText());
}

}  // namespace ovik::pcsign
