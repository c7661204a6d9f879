#pragma once
#include <wx/colour.h>

namespace ovik::pcsign {

// Channel-wise a + (b - a) * t, t clamped to 0..1, truncated; always fully opaque.
wxColour lerpColour(const wxColour& a, const wxColour& b, double t);

}  // namespace ovik::pcsign
