#pragma once
// The two kinds of font the account dialogs ask for.
#include <wx/font.h>
#include <wx/window.h>

namespace ovik::pcsign::account_fonts {

// A new font of the default family, normal style.
inline wxFont plain(int points, wxFontWeight weight) {
    return wxFont(
        wxFontInfo(points).Family(wxFONTFAMILY_DEFAULT).Style(wxFONTSTYLE_NORMAL).Weight(weight));
}

// The control's own font at another size (and weight).
inline wxFont own(const wxWindow* window, int points, wxFontWeight weight = wxFONTWEIGHT_NORMAL) {
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    font.SetWeight(weight);
    return font;
}

}  // namespace ovik::pcsign::account_fonts
