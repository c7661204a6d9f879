/*
 * Loads a PNG through the resource-then-file lookup and rescales it with high-quality filtering to
 * an exact size, the DIP variant first converting that size for the window's display.
 */
#include "ui/framework/scaled_image.h"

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

}  // namespace ovik::pcsign
