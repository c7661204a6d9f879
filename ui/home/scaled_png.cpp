#include "ui/home/scaled_png.h"

#include <wx/image.h>

#include "ui/framework/resource_helper.h"

namespace ovik::pcsign {

wxBitmap LoadScaledPngPixels(int id, const wxString& path, wxSize pixels) {
    wxBitmap bitmap = LoadPngImage(id, path);
    if (!bitmap.IsOk()) {
        return wxNullBitmap;
    }
    wxImage image = bitmap.ConvertToImage();
    if (!image.IsOk()) {
        return bitmap;
    }
    return wxBitmap(image.Rescale(pixels.x, pixels.y, wxIMAGE_QUALITY_HIGH));
}

wxBitmap LoadScaledPng(wxWindow* window, int id, const wxString& path, wxSize dip) {
    return LoadScaledPngPixels(id, path, window->FromDIP(dip));
}

wxFont PlainFont(int points, wxFontWeight weight) {
    return wxFont(
        wxFontInfo(points).Family(wxFONTFAMILY_DEFAULT).Style(wxFONTSTYLE_NORMAL).Weight(weight));
}

wxFont WindowFont(wxWindow* window, int points, wxFontWeight weight) {
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    font.SetWeight(weight);
    return font;
}

}  // namespace ovik::pcsign
