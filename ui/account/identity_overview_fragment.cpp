/*
 * Builds a rounded, grey-bordered card with two rows, the full name and the national number,
 * separated by a thin grey line. Each row is an icon beside a caption stacked over its value. The
 * caller's identifiers go only to the two value texts, so those can be found later by id.
 */
#include "ui/account/identity_overview_fragment.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

#include "ui/framework/plain_panel.h"
#include "ui/framework/resource_helper.h"

namespace ovik::pcsign {
namespace {

// Starts from the label's own font instead of a new one, so the family follows the platform
// default while the size and weight are fixed at 12 semibold.
wxStaticText* boldText(wxWindow* parent, int id, const wxString& text) {
    auto* label = new wxStaticText(parent, id, text);
    wxFont font = label->GetFont();
    font.SetPointSize(12);
    font.SetWeight(wxFONTWEIGHT_SEMIBOLD);
    label->SetFont(font);
    label->SetForegroundColour(*wxBLACK);
    return label;
}

wxBoxSizer* identityRow(wxWindow* parent, int imageId, const wxString& imagePath,
                        const wxString& caption, const wxString& value, int valueId) {
    auto* pair = new wxBoxSizer(wxVERTICAL);
    // The caption and the value look alike; only the value carries the caller's id.
    pair->Add(boldText(parent, wxID_ANY, caption));
    pair->Add(boldText(parent, valueId, value));

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    row->Add(new wxStaticBitmap(parent, wxID_ANY, LoadPngImage(imageId, imagePath)), 0,
             wxALIGN_CENTER_VERTICAL | wxLEFT, parent->FromDIP(20));
    row->AddSpacer(parent->FromDIP(10));
    row->Add(pair, 0, wxALIGN_CENTER_VERTICAL);
    return row;
}

}  // namespace

IdentityOverviewFragment::IdentityOverviewFragment(wxWindow* parent, const wxString& fullName,
                                                   const wxString& nationalNumber, int nameId,
                                                   int nationalNumberId)
    : RoundedPanel(parent, wxID_ANY, wxTAB_TRAVERSAL, 4.0) {
    SetBackgroundColour(parent->GetBackgroundColour());
    SetBorderColour(wxColour(200, 200, 200));

    // The line is 1 DIP high and its width is left to the sizer: with wxEXPAND below, it spans the
    // card less 20 DIP on each side.
    auto* separator =
        new PlainPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, FromDIP(1)), wxBORDER_NONE);
    separator->SetBackgroundColour(wxColour(200, 200, 200));

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->AddSpacer(FromDIP(20));
    column->Add(
        identityRow(this, 1112, wxS("resources/fullname.png"), _("Full name"), fullName, nameId));
    column->AddSpacer(FromDIP(15));
    column->Add(separator, 0, wxEXPAND | wxLEFT | wxRIGHT, FromDIP(20));
    column->AddSpacer(FromDIP(15));
    column->Add(identityRow(this, 1113, wxS("resources/national_number.png"), _("National number"),
                            nationalNumber, nationalNumberId));
    column->AddSpacer(FromDIP(20));
    SetSizer(column);
}

}  // namespace ovik::pcsign
