#pragma once
// Fonts of the home and selection dialogs (and, through the framework, their rescaled images).
#include <wx/bitmap.h>
#include <wx/window.h>

#include "ui/framework/scaled_image.h"

namespace ovik::pcsign {

// A font of the toolkit's default family, normal style, that size and weight.
wxFont PlainFont(int points, wxFontWeight weight);
// The window's own font at that size and weight.
wxFont WindowFont(wxWindow* window, int points, wxFontWeight weight);

}  // namespace ovik::pcsign
