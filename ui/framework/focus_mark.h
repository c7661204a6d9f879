#pragma once
// The keyboard focus mark of the controls we draw: a solid rounded ring just inside the control's
// edge, in a colour of the control's own that stands out from its fill (its text colour).
#include <wx/colour.h>
#include <wx/gdicmn.h>

class wxGraphicsContext;
class wxWindow;

namespace ovik::pcsign {

// Draws the ring inside `rect` (the control's outline, radius in pixels) of `window`.
void DrawFocusMark(wxGraphicsContext& gc, const wxWindow& window, const wxRect& rect, double radius,
                   const wxColour& colour);

// How far inside the outline the ring's centre line lies, and its width, in pixels.
int FocusMarkInset(const wxWindow& window);
int FocusMarkWidth(const wxWindow& window);

}  // namespace ovik::pcsign
