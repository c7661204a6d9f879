/*
 * Owner-drawn panels that paint through a buffered DC and a graphics context for smooth rounded
 * rectangles, with radii given in DIP and scaled by the window's DPI. Each paint clears the whole
 * client area, then strokes a border at least one device pixel wide, inset by that width so the
 * stroke stays inside. RoundedPanel and CustomProgressBar disable focus on themselves;
 * ChoiceCardPanel takes the focus while enabled, keeps hover and focus flags for its look, and
 * turns Space, Enter and the accessible action into one wxEVT_BUTTON.
 */
#include "ui/framework/widgets.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>
#include <wx/utils.h>
#ifdef __WXMSW__
#include <wx/msw/wrapwin.h>
#endif

#include <algorithm>
#include <memory>

#include "platform/accessibility.h"
#include "ui/framework/focus_mark.h"

namespace ovik::pcsign {
namespace {

// Radii are given at 96 DPI.
double dpiScale(const wxWindow* w) {
    // At 144 DPI this gives 1.5, so a 2-DIP radius is drawn with 3 pixels; a DPI reported as zero
    // falls back to no scaling.
    const int dpi = w->GetDPI().x;
    return dpi > 0 ? dpi / 96.0 : 1.0;
}

}  // namespace

RoundedPanel::RoundedPanel(wxWindow* parent, wxWindowID id, long style, double radiusDip)
    : radius_(radiusDip) {
    // The paint handler fills every pixel itself, so the toolkit is told not to erase the
    // background first.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    // wxFULL_REPAINT_ON_RESIZE repaints the whole panel on a resize, since the rounded outline
    // moves with every edge, not only the newly exposed strip.
    Create(parent, id, wxDefaultPosition, wxDefaultSize, style | wxFULL_REPAINT_ON_RESIZE,
           wxASCII_STR(wxPanelNameStr));
    // A frame around other controls; only they take the keyboard.
    m_container.DisableSelfFocus();
    Bind(wxEVT_PAINT, &RoundedPanel::OnPaint, this);
}

void RoundedPanel::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // The corners outside the rounded outline show this colour, so the panel looks rounded against
    // its parent instead of square.
    const wxColour around =
        GetParent() ? GetParent()->GetBackgroundColour() : GetBackgroundColour();
    dc.SetBackground(wxBrush(around));
    dc.Clear();
    const int w = std::max(1, FromDIP(1));
    // A 100x40 client area with a 1-pixel pen gives a 98x38 rectangle at (1,1), keeping the whole
    // stroke inside the panel.
    const wxRect rect = wxRect(GetClientSize()).Deflate(w);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    // Without a graphics context only the cleared background shows.
    if (!gc) {
        return;
    }
    gc->SetPen(wxPen(border_, w));
    gc->SetBrush(wxBrush(GetBackgroundColour(), wxBRUSHSTYLE_SOLID));
    gc->DrawRoundedRectangle(rect.x, rect.y, rect.width, rect.height, radius_ * dpiScale(this));
}

CustomProgressBar::CustomProgressBar(wxWindow* parent) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize,
           wxTAB_TRAVERSAL | wxFULL_REPAINT_ON_RESIZE, wxASCII_STR(wxPanelNameStr));
    m_container.DisableSelfFocus();
    Bind(wxEVT_PAINT, &CustomProgressBar::OnPaint, this);
    // Only the height is fixed, from `height` as it is at construction; -1 leaves the width to the
    // sizer, and a later change of `height` does not change this minimum.
    SetMinSize(wxSize(-1, FromDIP(height)));
}

void CustomProgressBar::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(wxBrush(GetBackgroundColour()));
    dc.Clear();
    const int w = std::max(1, FromDIP(1));
    const wxRect rect = wxRect(GetClientSize()).Deflate(w);
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) {
        return;
    }
    const double r = radius * dpiScale(this);
    gc->SetPen(wxPen(border, w));
    gc->SetBrush(wxBrush(track));
    gc->DrawRoundedRectangle(rect.x, rect.y, rect.width, rect.height, r);
    // With value 0.5 on a 98-pixel track the fill is 49 pixels wide, drawn from the left over the
    // track with the same radius; a fraction under one pixel draws nothing.
    if (value > 0) {
        const int fillWidth = static_cast<int>(rect.width * value);
        if (fillWidth > 0) {
            gc->SetPen(wxPen(fill, w));
            gc->SetBrush(wxBrush(fill));
            gc->DrawRoundedRectangle(rect.x, rect.y, fillWidth, rect.height, r);
        }
    }
}

ChoiceCardPanel::ChoiceCardPanel(wxWindow* parent, wxWindowID id, const wxBitmap& icon,
                                 const wxString& title, const wxString& suffix,
                                 const wxColour& fill, const wxColour& fillHovered,
                                 const wxColour& border, const wxColour& titleColour,
                                 const wxColour& /*suffixColour*/)
    : icon_(icon),
      title_(title),
      suffix_(suffix),
      fill_(fill),
      fillHovered_(fillHovered),
      border_(border),
      titleColour_(titleColour),
      suffixColour_(220, 53, 69) {
    // The empty erase handler below and double buffering keep hover and focus repaints from
    // flickering.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    Create(parent, id, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL,
           wxASCII_STR(wxPanelNameStr));
    SetMinSize(wxSize(-1, FromDIP(64)));
    SetDoubleBuffered(true);
    SetCursor(wxCursor(wxCURSOR_HAND));
    wxFont font = GetFont();
    font.SetPointSize(12);
    font.SetNumericWeight(600);
    SetFont(font);
    Bind(wxEVT_PAINT, &ChoiceCardPanel::OnPaint, this);
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
    Bind(wxEVT_KEY_DOWN, &ChoiceCardPanel::OnKeyDown, this);
    // One handler serves both events; Skip lets the toolkit finish its own focus handling after
    // the repaint is queued.
    for (const auto type : {wxEVT_SET_FOCUS, wxEVT_KILL_FOCUS}) {
        Bind(type, [this](wxFocusEvent& event) {
            focused_ = event.GetEventType() == wxEVT_SET_FOCUS;
            Refresh(false);
            event.Skip();
        });
    }
    // The accessible name is set here from the title and suffix and again in SetSuffix, so it
    // stays in step with the drawn text.
    platform::describeAccessible(this, platform::AccessibleRole::PushButton, GetAccessibleText());
    platform::setAccessibleAction(this, [this] { Press(); });
}

void ChoiceCardPanel::SetSuffix(const wxString& suffix) {
    suffix_ = suffix;
    platform::setAccessibleName(this, GetAccessibleText());
}

wxString ChoiceCardPanel::GetAccessibleText() const {
    return suffix_.empty() ? title_ : title_ + wxS(" ") + suffix_;
}

void ChoiceCardPanel::OnKeyDown(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_SPACE:
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            Press();
            return;
        default:
            event.Skip();
    }
}

#ifdef __WXMSW__
bool ChoiceCardPanel::MSWShouldPreProcessMessage(WXMSG* message) {
    const MSG* msg = message;
    // Ctrl+Enter still goes through the dialog's own pre-processing; only plain Enter is held back
    // for OnKeyDown.
    if (msg->message == WM_KEYDOWN && msg->wParam == VK_RETURN && !wxGetKeyState(WXK_CONTROL)) {
        return false;
    }
    return wxPanel::MSWShouldPreProcessMessage(message);
}
#endif

void ChoiceCardPanel::Press() {
    // A disabled card sends nothing, so no press of an unavailable choice comes from the keyboard
    // or the accessible action.
    if (!IsEnabled()) {
        return;
    }
    wxCommandEvent press(wxEVT_BUTTON, GetId());
    press.SetEventObject(this);
    // Handlers bound on the card run first; as a command event it then travels up to the parents
    // if none handles it.
    ProcessWindowEvent(press);
}

void ChoiceCardPanel::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    // The same corner trick as RoundedPanel; without a parent the dialogs' light background is
    // used.
    const wxColour around =
        GetParent() ? GetParent()->GetBackgroundColour() : wxColour(250, 250, 250);
    dc.SetBackground(wxBrush(around));
    dc.Clear();
    const int w = std::max(1, FromDIP(1));
    const wxRect rect = wxRect(GetClientSize()).Deflate(w);

    wxColour fill = hovered_ ? fillHovered_ : fill_;
    wxColour border = border_;
    wxColour title = titleColour_;
    // Fixed greys replace the caller's colours whatever the hover state; the suffix keeps its red.
    if (!IsEnabled()) {
        fill = wxColour(245, 245, 245);
        border = wxColour(215, 215, 215);
        title = wxColour(165, 165, 165);
    }

    if (std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc)); gc) {
        gc->SetPen(wxPen(border, w));
        gc->SetBrush(wxBrush(fill));
        gc->DrawRoundedRectangle(rect.x, rect.y, rect.width, rect.height, FromDIP(8));
        if (focused_ && IsEnabled()) {
            // The title's colour stands out from either fill.
            DrawFocusMark(*gc, *this, rect, FromDIP(8), title);
        }
    }

    dc.SetFont(GetFont());
    dc.SetTextForeground(title);
    // p is the padding left of the icon, q a margin on the right kept clear when the text is
    // centred.
    const int p = FromDIP(14);
    const int q = FromDIP(48);
    int iconWidth = 0;
    if (icon_.IsOk()) {
        iconWidth = icon_.GetWidth();
        dc.DrawBitmap(icon_, rect.x + p, rect.y + (rect.height - icon_.GetHeight()) / 2, true);
    }
    wxCoord tw = 0;
    wxCoord th = 0;
    dc.GetTextExtent(title_, &tw, &th);
    wxCoord sw = 0;
    wxCoord xw = 0;
    wxCoord xh = 0;
    int extra = 0;
    if (!suffix_.empty()) {
        wxCoord sh = 0;
        dc.GetTextExtent(wxS(" "), &sw, &sh);
        dc.GetTextExtent(suffix_, &xw, &xh);
        extra = sw + xw;
    }
    const int textStart = rect.x + p + iconWidth;
    // The title and suffix are centred between the icon and the right margin, never left of the
    // icon: with rect.x 1, width 498, p 14, a 34-pixel icon, q 48, no suffix and a 200-pixel
    // title, textStart is 49, the free space is 201, and the title starts at 49 + 100 = 149.
    const int x =
        textStart + std::max(0, (rect.x + rect.width - 1 - q - extra - textStart - tw) / 2);
    // The taller of title and suffix sets the vertical centre, so both share one top.
    const int y = rect.y + (rect.height - std::max(th, xh)) / 2;
    dc.DrawText(title_, x, y);
    if (!suffix_.empty()) {
        dc.SetTextForeground(suffixColour_);
        // The suffix starts one space's width, measured in the card font, after the title.
        dc.DrawText(suffix_, x + sw + tw, y);
    }
}

}  // namespace ovik::pcsign
