#pragma once
// Images of the dialogs rescaled with high quality.
#include <wx/bitmap.h>
#include <wx/window.h>

namespace ovik::pcsign {

// The image (resource, else file) rescaled to `dip` converted for the window's display; the image
// as loaded when it cannot be converted; the null bitmap when it cannot be loaded.
wxBitmap LoadScaledPng(wxWindow* window, int id, const wxString& path, wxSize dip);
// The same at a size in device pixels.
wxBitmap LoadScaledPngPixels(int id, const wxString& path, wxSize pixels);

}  // namespace ovik::pcsign
