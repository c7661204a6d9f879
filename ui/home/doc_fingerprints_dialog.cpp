/*
 * Lists each document of a signing request as a numbered row holding its name and the fingerprint
 * text that documentFingerprint gives for it, above a bar with a Done button. The rows are built
 * once in the constructor from the vector passed in, and the dialog keeps no reference to that
 * vector. Each row chooses a side-by-side or stacked layout from the dialog's client width at that
 * moment, so the choice is not revisited on resize.
 */
#include "ui/home/doc_fingerprints_dialog.h"

#include <wx/sizer.h>
#include <wx/stattext.h>

#include "flows/document_view.h"
#include "ui/framework/my_button.h"
#include "ui/framework/plain_panel.h"
#include "ui/home/scaled_png.h"

namespace ovik::pcsign {

DocFingerprintsDialog::DocFingerprintsDialog(wxWindow* parent,
                                             const std::vector<SignHashData>& documents)
    : PopupDialog(parent, 0, wxSize(800, 400), _("Document details")) {
    const wxColour background(250, 250, 250);
    SetBackgroundColour(background);
    panel_->SetBackgroundColour(background);

    auto* list = new wxBoxSizer(wxVERTICAL);
    // Numbering starts at 1 because the counter is raised before the row is built, so the third
    // document reads "3. name".
    int n = 0;
    for (const SignHashData& doc : documents) {
        ++n;
        auto* row = new PlainPanel(panel_, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                                   wxTAB_TRAVERSAL | wxBORDER_NONE);
        row->SetBackgroundColour(*wxWHITE);
        const wxString name = doc.docName.empty() ? _("<Document name not available>")
                                                  : wxString::FromUTF8(doc.docName);
        // The name is clipped to 300 pixels with an ellipsis at its end, which keeps the
        // fingerprint at a fixed offset; a missing name shows the placeholder above.
        auto* nameText = new wxStaticText(row, wxID_ANY, wxString::Format(wxS("%d. "), n) + name,
                                          wxDefaultPosition, wxSize(300, -1),
                                          wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_END);
        auto* hashText =
            new wxStaticText(row, wxID_ANY, wxString::FromUTF8(documentFingerprint(doc)));
        for (wxStaticText* text : {nameText, hashText}) {
            text->SetFont(WindowFont(text, 10, wxFONTWEIGHT_NORMAL));
            text->SetForegroundColour(wxColour(70, 70, 70));
        }
        // A fingerprint has no place to wrap: with larger text it goes under its name when the
        // two do not fit side by side.
        const bool sideBySide =
            FromDIP(28) + nameText->GetSize().x + hashText->GetBestSize().x <= GetClientSize().x;
        auto* rowSizer = new wxBoxSizer(wxHORIZONTAL);
        rowSizer->AddSpacer(FromDIP(28));
        auto* texts = new wxBoxSizer(sideBySide ? wxHORIZONTAL : wxVERTICAL);
        texts->Add(nameText, 0, wxEXPAND);
        // When stacked, the fingerprint keeps its natural width rather than stretching under the
        // name.
        texts->Add(hashText, 0, sideBySide ? wxEXPAND : 0);
        rowSizer->Add(texts);
        row->SetSizer(rowSizer);
        list->Add(row);
    }
    panel_->SetSizer(list);

    auto* bar = new PlainPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE);
    bar->SetBackgroundColour(background);
    auto* done = new my_wxButton(bar, wxID_ANY, _("Done"));
    done->SetMinSize(FromDIP(wxSize(120, 42)));
    done->SetFont(WindowFont(done, 11, wxFONTWEIGHT_SEMIBOLD));
    done->SetForegroundColour(*wxWHITE);
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->AddStretchSpacer();
    row->Add(done);
    auto* barSizer = new wxBoxSizer(wxVERTICAL);
    barSizer->AddSpacer(FromDIP(14));
    barSizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(28));
    barSizer->AddSpacer(FromDIP(14));
    bar->SetSizer(barSizer);
    GetSizer()->Add(bar, 0, wxEXPAND);
    Layout();

    // Done also works when the dialog was shown modelessly: it then closes the dialog instead of
    // ending a modal loop that is not running.
    done->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
        if (IsModal()) {
            EndModal(wxID_OK);
        } else {
            Close();
        }
    });
}

}  // namespace ovik::pcsign
