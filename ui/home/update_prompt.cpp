/*
 * Asks the user whether to download a newer version. AskUpdate filters the update state, then runs
 * UpdateQuestionDialog modally. The dialog's wording, second button and optional remind box depend
 * on whether the state is Important. Once the modal loop returns, AskUpdate reads both the button
 * and the remind box.
 */
#include "ui/home/update_prompt.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "core/version.h"

namespace ovik::pcsign {

UpdateQuestionDialog::UpdateQuestionDialog(wxWindow* parent, UpdateState state)
    : wxDialog(parent, wxID_ANY, wxS("scrivo ") + wxString::FromUTF8(kProgramVersion),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE) {
    // Important picks the newer-version question, the remind box and "Skip". Any other state
    // passed here gets the unsupported wording and "Cancel".
    const bool important = state == UpdateState::Important;
    const wxString question =
        important ? _("There is a newer application version available. Do you want to download and "
                      "install it?")
                  : _("The version of the application you are using is too old and it is no longer "
                      "supported. Do you want to download and install the latest version?");

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    top->Add(new wxStaticBitmap(this, wxID_ANY,
                                wxArtProvider::GetBitmap(wxART_INFORMATION, wxART_MESSAGE_BOX)),
             0, wxRIGHT, 20);
    auto* text = new wxStaticText(this, wxID_ANY, question);
    text->Wrap(FromDIP(420));
    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(text);
    if (important) {
        // remind_ stays null in the unsupported case, which IsRemindChecked reads as unchecked.
        remind_ = new wxCheckBox(this, wxID_ANY, _("Remind me in 30 days"));
        column->Add(remind_, 0, wxTOP, 12);
    }
    top->Add(column, 1, wxEXPAND);

    auto* yes = new wxButton(this, wxID_YES, _("&Yes"));
    auto* no = new wxButton(this, wxID_NO, important ? _("&Skip") : _("&Cancel"));
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    buttons->Add(yes, 0, wxRIGHT, 8);
    buttons->Add(no);
    yes->SetDefault();
    SetEscapeId(wxID_NO);
    SetAffirmativeId(wxID_YES);

    auto* outer = new wxBoxSizer(wxVERTICAL);
    outer->Add(top, 0, wxEXPAND | wxALL, 12);
    outer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 12);
    SetSizerAndFit(outer);
    // The second button and the close box both end the loop with wxID_NO, which AskUpdate treats
    // as a no.
    no->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_NO); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { EndModal(wxID_NO); });
    CentreOnParent();
}

UpdateAnswer AskUpdate(wxWindow* parent, UpdateState state) {
    UpdateAnswer answer;
    // Any other state returns the default-constructed answer without showing a dialog.
    if (state != UpdateState::Important && state != UpdateState::Unsupported) {
        return answer;
    }
    UpdateQuestionDialog box(parent, state);
    answer.yes = box.ShowModal() == wxID_YES;
    // Read after ShowModal returns, while the stack dialog still exists; false when there is no
    // box.
    answer.remind = box.IsRemindChecked();
    return answer;
}

}  // namespace ovik::pcsign
