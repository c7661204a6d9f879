/*
 * Draws the focus ring for the custom-drawn controls. It shrinks the control's outline by a
 * DIP-scaled inset and strokes it as a rounded rectangle with a pen at least one pixel wide.
 */
#include "ui/framework/focus_mark.h"

#include <wx/graphics.h>
#include <wx/window.h>

#include <algorithm>

namespace ovik::pcsign {

int FocusMarkInset(const wxWindow& window) {
    return window.FromDIP(4);
}

int FocusMarkWidth(const wxWindow& window) {
    return std::max(1, window.FromDIP(2));
}

void DrawFocusMark(wxGraphicsContext& gc, const wxWindow& window, const wxRect& rect, double radius,
                   const wxColour& colour) {
    const int inset = FocusMarkInset(window);
    wxRect ring = rect;
    ring.Deflate(inset);
    // Deflate takes the inset off every side. A 6-pixel-tall control with a 4-pixel inset drops to
    // -2, so nothing is drawn.
    if (ring.width <= 0 || ring.height <= 0) {
        return;
    }
    gc.SetPen(wxPen(colour, FocusMarkWidth(window), wxPENSTYLE_SOLID));
    gc.SetBrush(*wxTRANSPARENT_BRUSH);
    // The radius shrinks by half the inset and never goes below zero. A radius of 6 with an inset
    // of 4 gives 4.
    gc.DrawRoundedRectangle(ring.x, ring.y, ring.width, ring.height,
                            std::max(0.0, radius - inset / 2.0));
}

}  // namespace ovik::pcsign
