#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "config/file_logger.h"
#include "platform/shell.h"
#include "ui/onboarding/agreement_viewer.h"
#include "ui/onboarding/wizard_parts.h"

// On Windows the toolkit's web view would need the Edge back end's vendor SDK, and there is no
// PDF renderer to link: the document goes to the user's own PDF viewer, and a link opens it again
// once that window has been closed. The file stays where the wizard made it until step 3 ends.
namespace ovik::pcsign {
namespace {

void openAgreement(const std::string& path, wxStaticText* text) {
    if (platform::openPdf(path)) {
        logMessage("Agreement: opened in the default PDF viewer", Debug);
        return;
    }
    logMessage("Agreement: no PDF viewer could open the document", Error);
    text->SetLabel(
        _("No PDF viewer could open the user agreement. Install one, then open the "
          "agreement with the link below."));
    text->Wrap(text->FromDIP(720));
    text->GetParent()->Layout();
}

}  // namespace

void AgreementViewer::ForcePages(bool) {}

AgreementViewer::AgreementViewer(wxWindow* parent, int id, const std::string& pdfPath)
    : wxPanel(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE),
      id_(id),
      path_(pdfPath),
      kind_(AgreementViewerKind::External) {
    SetBackgroundColour(parent->GetBackgroundColour());
    const int d20 = FromDIP(20);
    // The wizard's body text and link colour (the system's default font is 8 or 9 pt).
    wxStaticText* text = CreateWizardText(
        this, id_,
        _("The user agreement has opened in your PDF viewer. Read it before you confirm."), 12,
        false, FromDIP(720));
    auto* again = new wxHyperlinkCtrl(this, wxID_ANY, _("Open the user agreement again"),
                                      wxS("file:agreement"), wxDefaultPosition, wxDefaultSize,
                                      wxHL_DEFAULT_STYLE, wxS("agreementOpenAgain"));
    again->SetFont(WizardFont(again, 12, false));
    again->SetNormalColour(WizardLink());
    again->SetHoverColour(WizardLink());
    again->SetVisitedColour(WizardLink());
    // The link's own action would hand its address to the shell: the file is opened here instead.
    again->Bind(wxEVT_HYPERLINK, [this, text](wxHyperlinkEvent&) { openAgreement(path_, text); });
    view_ = text;

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(text, 0, wxLEFT | wxRIGHT | wxTOP, d20);
    sizer->Add(again, 0, wxLEFT | wxRIGHT | wxTOP, d20);
    SetSizer(sizer);
    openAgreement(path_, text);
}

void AgreementViewer::ShowPages() {}

}  // namespace ovik::pcsign
