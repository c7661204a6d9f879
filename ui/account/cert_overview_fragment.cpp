/*
 * Builds a rounded card that summarises one certificate. A large certificate image sits in a left
 * column, and beside it is a stacked column with the holder's name, a grey national-number row, a
 * checkmark row with the expiry and a reader-icon row that says how the certificate was created.
 * The constructor builds everything as children of the panel. Only the texts that carry the
 * caller's values get the caller's identifiers, so they can be looked up later; fixed labels and
 * images get wxID_ANY.
 */
#include "ui/account/cert_overview_fragment.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "ui/framework/resource_helper.h"
#include "ui/framework/scaled_image.h"

namespace ovik::pcsign {
namespace {

// Every text here gets its font from this helper, so each text has a fixed point size and weight
// in the default family rather than following the parent's font.
wxFont font(int points, wxFontWeight weight) {
    return wxFont(wxFontInfo(points).Family(wxFONTFAMILY_DEFAULT).Weight(weight));
}

}  // namespace

CertOverviewFragment::CertOverviewFragment(wxWindow* parent, const wxString& name,
                                           const wxString& nationalNumber, const wxString& expiry,
                                           std::int32_t means, int nameId, int nationalNumberId,
                                           int expiryId, int meansId)
    : RoundedPanel(parent, wxID_ANY, wxTAB_TRAVERSAL, 4.0) {
    // Taking the parent's background lets the card's surroundings blend with the content it is
    // placed on.
    SetBackgroundColour(parent->GetBackgroundColour());
    const wxColour grey(97, 97, 97);

    auto* certImage = new wxStaticBitmap(
        this, wxID_ANY,
        LoadScaledPngPixels(1104, wxS("resources/active_cert.png"), wxSize(48, 48)));
    auto* nameText = new wxStaticText(this, nameId, name);
    nameText->SetFont(font(14, wxFONTWEIGHT_SEMIBOLD));
    auto* numberLabel = new wxStaticText(this, wxID_ANY, _("National number:"));
    auto* numberText = new wxStaticText(this, nationalNumberId, nationalNumber);
    for (wxStaticText* t : {numberLabel, numberText}) {
        t->SetFont(font(12, wxFONTWEIGHT_NORMAL));
        t->SetForegroundColour(grey);
    }
    auto* check =
        new wxStaticBitmap(this, wxID_ANY, LoadPngImage(1105, wxS("resources/checkmark.png")));
    auto* activeLabel = new wxStaticText(this, wxID_ANY, _("Active - Expires on"));
    auto* expiryText = new wxStaticText(this, expiryId, expiry);
    auto* reader = new wxStaticBitmap(
        this, wxID_ANY, LoadScaledPngPixels(106, wxS("resources/eID-reader.png"), wxSize(16, 16)));
    // Only means 2 reads as eID; every other value, including 0 or one not known here, falls
    // through to the wallet text.
    auto* meansText = new wxStaticText(
        this, meansId, means == 2 ? _("Created with eID") : _("Created with Walleto"));
    for (wxStaticText* t : {activeLabel, expiryText, meansText}) {
        t->SetFont(font(12, wxFONTWEIGHT_NORMAL));
    }

    auto* imageColumn = new wxBoxSizer(wxVERTICAL);
    imageColumn->Add(certImage, 0, wxTOP | wxLEFT, 12);

    auto* numberRow = new wxBoxSizer(wxHORIZONTAL);
    numberRow->Add(numberLabel, 0, wxALIGN_CENTER_VERTICAL);
    numberRow->AddSpacer(4);
    numberRow->Add(numberText, 0, wxALIGN_CENTER_VERTICAL);
    auto* expiryRow = new wxBoxSizer(wxHORIZONTAL);
    expiryRow->Add(check, 0, wxALIGN_CENTER_VERTICAL);
    expiryRow->AddSpacer(13);
    expiryRow->Add(activeLabel, 0, wxALIGN_CENTER_VERTICAL);
    expiryRow->AddSpacer(4);
    expiryRow->Add(expiryText, 0, wxALIGN_CENTER_VERTICAL);
    auto* meansRow = new wxBoxSizer(wxHORIZONTAL);
    meansRow->Add(reader, 0, wxALIGN_CENTER_VERTICAL);
    meansRow->AddSpacer(8);
    // The card has no border of its own. This bottom margin, together with the top margins on the
    // name and the image, pads the card's contents.
    meansRow->Add(meansText, 0, wxALIGN_CENTER_VERTICAL | wxBOTTOM, 12);

    auto* texts = new wxBoxSizer(wxVERTICAL);
    texts->Add(nameText, 0, wxTOP, 12);
    texts->AddSpacer(4);
    texts->Add(numberRow);
    texts->AddSpacer(12);
    texts->Add(expiryRow);
    texts->AddSpacer(8);
    texts->Add(meansRow);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(imageColumn);
    row->AddSpacer(16);
    // Proportion 1 with wxEXPAND gives the text column all the width left after the image column
    // and the 16-unit spacer.
    row->Add(texts, 1, wxEXPAND);
    SetSizer(row);
}

}  // namespace ovik::pcsign
