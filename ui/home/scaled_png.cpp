/*
 * Builds dialog fonts at a given size and weight, either fresh from the toolkit's defaults or from
 * a window's font.
 */
#include "ui/home/scaled_png.h"

namespace ovik::pcsign {

wxFont PlainFont(int points, wxFontWeight weight) {
    return wxFont(
        wxFontInfo(points).Family(wxFONTFAMILY_DEFAULT).Style(wxFONTSTYLE_NORMAL).Weight(weight));
}

wxFont WindowFont(wxWindow* window, int points, wxFontWeight weight) {
    // Starts from a copy of the window's font, so its family and style carry over.
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    font.SetWeight(weight);
    return font;
}

}  // namespace ovik::pcsign
