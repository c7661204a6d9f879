/*
 * Implements the dialogs' flat push button. A colour table per kind feeds OnPaint, which picks the
 * background, border and text from the enabled, pressed, hovered, focused and default-button
 * state. On Windows the native button is kept and only its drawing is replaced. Elsewhere a
 * generic control captures the mouse itself, turns a release inside into wxEVT_BUTTON, handles
 * Space and Enter, and describes itself for accessibility. The mouse and focus handlers only
 * update the state flags and request a repaint. Unfocus posts FinishUnfocus, and while unfocusing_
 * is set the button refuses focus.
 */
#include "ui/framework/my_button.h"

#include <wx/dcbuffer.h>
#include <wx/graphics.h>

#include <algorithm>
#include <memory>

#include "platform/accessibility.h"
#include "platform/window.h"
#include "ui/framework/colour.h"
#include "ui/framework/focus_mark.h"

namespace ovik::pcsign {
namespace {

const wxColour kBlack(0, 0, 0);
const wxColour kWhite(255, 255, 255);

}  // namespace

// Fills all ten slots for each kind. The filled kinds derive their borders from their backgrounds
// with lerpColour toward black, using 0.10 for Primary, 0.12 for Danger and 0.15 when pressed.
// Secondary uses fixed outline colours. Any value not listed falls back to Primary.
std::array<wxColour, ButtonColourCount> buttonColours(ButtonKind kind) {
    std::array<wxColour, ButtonColourCount> c;
    switch (kind) {
        case Secondary:
            c[BgNormal] = kWhite;
            c[BgHovered] = wxColour(245, 248, 255);
            c[BgPressed] = wxColour(230, 235, 245);
            c[BgDisabled] = wxColour(248, 248, 248);
            c[BorderNormal] = wxColour(190, 205, 225);
            c[BorderHovered] = wxColour(160, 190, 220);
            c[BorderPressed] = wxColour(150, 175, 205);
            c[BorderDisabled] = wxColour(215, 215, 215);
            c[TextNormal] = wxColour(15, 108, 189);
            c[TextDisabled] = wxColour(180, 180, 180);
            break;
        case Danger:
            c[BgNormal] = wxColour(196, 47, 47);
            c[BgHovered] = wxColour(172, 38, 38);
            c[BgPressed] = wxColour(145, 32, 32);
            c[BgDisabled] = wxColour(200, 200, 200);
            c[BorderNormal] = lerpColour(c[BgNormal], kBlack, 0.12);
            c[BorderHovered] = lerpColour(c[BgHovered], kBlack, 0.12);
            c[BorderPressed] = lerpColour(c[BgPressed], kBlack, 0.15);
            c[BorderDisabled] = wxColour(170, 170, 170);
            c[TextNormal] = kWhite;
            c[TextDisabled] = wxColour(235, 235, 235);
            break;
        case Primary:
        default:
            c[BgNormal] = wxColour(15, 108, 189);
            c[BgHovered] = wxColour(12, 96, 168);
            c[BgPressed] = wxColour(9, 80, 145);
            c[BgDisabled] = wxColour(190, 190, 190);
            c[BorderNormal] = lerpColour(c[BgNormal], kBlack, 0.10);
            c[BorderHovered] = lerpColour(c[BgHovered], kBlack, 0.10);
            c[BorderPressed] = lerpColour(c[BgPressed], kBlack, 0.15);
            c[BorderDisabled] = wxColour(170, 170, 170);
            c[TextNormal] = kWhite;
            c[TextDisabled] = wxColour(235, 235, 235);
            break;
    }
    return c;
}

// Starts from the Primary colours. On Windows a native button is created with the label. Elsewhere
// a borderless generic control is created, the label is set afterwards, and the initial size comes
// from DoGetBestClientSize.
my_wxButton::my_wxButton(wxWindow* parent, wxWindowID id, const wxString& label, const wxPoint&,
                         const wxSize&, long, const wxValidator&, const wxString&)
    : colours_(buttonColours(Primary)) {
#ifdef __WXMSW__
    ButtonBase::Create(parent, id, label, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                       wxASCII_STR(wxButtonNameStr));
    SetBackgroundStyle(wxBG_STYLE_PAINT);
#else
    // Before Create: the generic window then skips GTK's own background.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    ButtonBase::Create(parent, id, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE,
                       wxDefaultValidator, wxASCII_STR(wxButtonNameStr));
    ButtonBase::SetLabel(label);
    SetInitialSize(wxDefaultSize);
#endif
    // Theme drawing is turned off; every visible pixel comes from OnPaint.
    SetThemeEnabled(false);
    SetCursor(wxCursor(wxCURSOR_HAND));
    // kind_ is still Primary at this point, so this rebuilds the same table already set in the
    // initialiser.
    ApplyKind();

    Bind(wxEVT_PAINT, &my_wxButton::OnPaint, this);
    Bind(wxEVT_ENTER_WINDOW, &my_wxButton::OnEnter, this);
    Bind(wxEVT_LEAVE_WINDOW, &my_wxButton::OnLeave, this);
    Bind(wxEVT_LEFT_DOWN, &my_wxButton::OnLeftDown, this);
    Bind(wxEVT_LEFT_UP, &my_wxButton::OnLeftUp, this);
    Bind(wxEVT_SET_FOCUS, &my_wxButton::OnSetFocus, this);
    Bind(wxEVT_KILL_FOCUS, &my_wxButton::OnKillFocus, this);
    // Painting covers everything; erasing first would only flicker.
    Bind(wxEVT_ERASE_BACKGROUND, [](wxEraseEvent&) {});
#ifndef __WXMSW__
    // The toolkit turns the second press of a quick pair into a double click alone; it presses the
    // button again, as it does a native one.
    Bind(wxEVT_LEFT_DCLICK, &my_wxButton::OnLeftDown, this);
    // Motion and capture loss take over the work of the leave events that GTK withholds during a
    // capture.
    Bind(wxEVT_MOTION, &my_wxButton::OnMotion, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &my_wxButton::OnCaptureLost, this);
    // Space, Enter and keypad Enter work as presses for keyboard users.
    Bind(wxEVT_KEY_DOWN, &my_wxButton::OnKeyDown, this);
    // GTK sees a plain window here: it learns from us that this is a button, and how to press it.
    platform::describeAccessible(this, platform::AccessibleRole::PushButton, GetLabelText());
    // The accessible action goes through Click, and only while the button is enabled.
    platform::setAccessibleAction(this, [this] {
        if (IsEnabled()) {
            Click();
        }
    });
#endif
}

// Only a real change of kind rebuilds the colours. Switching to Danger also starts Unfocus, so
// keyboard focus and default status move off the button. A repaint is requested even when the kind
// is unchanged.
void my_wxButton::SetKind(ButtonKind kind) {
    if (kind != kind_) {
        kind_ = kind;
        ApplyKind();
        if (kind == Danger) {
            Unfocus();
        }
    }
    Refresh(true);
}

void my_wxButton::ApplyKind() {
    colours_ = buttonColours(kind_);
}

void my_wxButton::SetLabel(const wxString& label) {
    ButtonBase::SetLabel(label);
#ifndef __WXMSW__
    // The generic control's best size depends on the label width, so the cached best size is
    // dropped. The accessible name follows the new text.
    InvalidateBestSize();
    platform::setAccessibleName(this, GetLabelText());
#endif
    Refresh(false);
}

// Disabling clears hover and press and releases any held capture, so re-enabling starts from the
// normal look. The base's result is returned unchanged.
bool my_wxButton::Enable(bool enable) {
    bool changed = ButtonBase::Enable(enable);
    if (!enable) {
        hovered_ = false;
        pressed_ = false;
#ifndef __WXMSW__
        if (HasCapture()) {
            ReleaseMouse();
        }
#endif
    }
    Refresh(false);
    return changed;
}

// While an unfocus is pending, focus from both the mouse and the keyboard is refused, so
// FinishUnfocus's move is not undone by focus coming straight back.
bool my_wxButton::AcceptsFocus() const {
    return !unfocusing_;
}

bool my_wxButton::AcceptsFocusFromKeyboard() const {
    return !unfocusing_ && ButtonBase::AcceptsFocusFromKeyboard();
}

#ifdef __WXMSW__
// Answers 1 to the messages that platform::isEraseBackgroundMessage picks, so Windows skips its
// own erase before OnPaint covers the button.
WXLRESULT my_wxButton::MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) {
    if (platform::isEraseBackgroundMessage(message)) {
        return 1;
    }
    return ButtonBase::MSWWindowProc(message, wParam, lParam);
}
#else
// Makes this button the top-level window's default item, which OnPaint then shows with a lighter
// border. Nothing happens when there is no top-level window.
void my_wxButton::SetDefault() {
    if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this))) {
        tlw->SetDefaultItem(this);
    }
}

// The label extent plus padding on each side, with at least 16 DIP of text height. A 60 by 15
// label at 1x gives 92 by 36. The padding itself is not DIP-scaled.
wxSize my_wxButton::DoGetBestClientSize() const {
    wxCoord tw = 0;
    wxCoord th = 0;
    GetTextExtent(GetLabelText(), &tw, &th);
    return wxSize(tw + 2 * padX_, std::max(th, FromDIP(16)) + 2 * padY_);
}
#endif

// Sets the flag at once so focus cannot land here, then defers the actual move with CallAfter
// until the current event is finished.
void my_wxButton::Unfocus() {
    unfocusing_ = true;
    CallAfter([this] { FinishUnfocus(); });
}

// Removes default status. Focus goes to the first other direct child of the top-level window that
// is shown, enabled and focusable, or to the top-level window itself. Without a top-level parent,
// the immediate parent gets the focus. Only then are the flags reset.
void my_wxButton::FinishUnfocus() {
    if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this))) {
        if (tlw->GetDefaultItem() == this) {
            tlw->SetDefaultItem(nullptr);
        }
        wxWindow* target = tlw;
        for (wxWindow* child : tlw->GetChildren()) {
            if (child != this && child->IsShown() && child->IsEnabled() &&
                (child->AcceptsFocus() || child->AcceptsFocusFromKeyboard())) {
                target = child;
                break;
            }
        }
        target->SetFocus();
    } else if (GetParent()) {
        GetParent()->SetFocus();
    }
    focused_ = false;
    pressed_ = false;
    unfocusing_ = false;
    Refresh(false);
}

// Clears to the parent's background, or to BgNormal when the parent has none, so the corners
// outside the rounded shape match the parent.
void my_wxButton::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    wxColour clear = colours_[BgNormal];
    if (GetParent() && GetParent()->GetBackgroundColour().IsOk()) {
        clear = GetParent()->GetBackgroundColour();
    }
    dc.SetBackground(wxBrush(clear));
    dc.Clear();

    const wxRect rect(GetClientSize());
    const double radius = FromDIP(6);
    const bool enabled = IsEnabled();

    wxColour bg;
    wxColour border;
    wxColour text;
    // Disabled wins over every other state. Among the enabled states, pressed wins over hovered.
    if (!enabled) {
        bg = colours_[BgDisabled];
        border = colours_[BorderDisabled];
        text = colours_[TextDisabled];
    } else {
        if (pressed_) {
            bg = colours_[BgPressed];
            border = colours_[BorderPressed];
        } else if (hovered_) {
            bg = colours_[BgHovered];
            border = colours_[BorderHovered];
        } else {
            bg = colours_[BgNormal];
            border = colours_[BorderNormal];
        }
        text = colours_[TextNormal];
        // The temporary default item, or otherwise the permanent one, gets its border moved 0.35
        // toward white with lerpColour.
        if (auto* tlw = dynamic_cast<wxTopLevelWindow*>(wxGetTopLevelParent(this))) {
            wxWindow* def =
                tlw->GetTmpDefaultItem() ? tlw->GetTmpDefaultItem() : tlw->GetDefaultItem();
            if (def == this) {
                border = lerpColour(border, *wxWHITE, 0.35);
            }
        }
    }

    // Without a graphics context the shape and focus ring are skipped, but the label is still
    // drawn.
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (gc) {
        // The 2 DIP border is never thinner than one pixel.
        gc->SetPen(wxPen(border, std::max(1, FromDIP(borderWidth_)), wxPENSTYLE_SOLID));
        gc->SetBrush(wxBrush(bg, wxBRUSHSTYLE_SOLID));
        gc->DrawRoundedRectangle(rect.x, rect.y, rect.width, rect.height, radius);
    }

    dc.SetFont(GetFont());
    dc.SetTextForeground(text);
    const wxString label = GetLabelText();
    wxCoord tw = 0;
    wxCoord th = 0;
    if (!label.empty()) {
        dc.GetTextExtent(label, &tw, &th);
    }
    const wxBitmap bitmap = GetBitmap();
    const wxSize margins = GetBitmapMargins();
    const int bw = bitmap.IsOk() ? bitmap.GetWidth() : 0;
    const int bh = bitmap.IsOk() ? bitmap.GetHeight() : 0;
    // The margin separates image and text only when both are present. A 16-pixel image, a 40-pixel
    // label and a margin of 4 give a content width of 60.
    int contentW = bw + tw + (bitmap.IsOk() && tw > 0 ? margins.x : 0);
    int contentH = std::max<int>(th, bh);
    // With neither label nor bitmap, the content height falls back to 16 DIP.
    if (contentH == 0) {
        contentH = FromDIP(16);
    }
    // Centres the content inside the padded area. A 120-pixel button with 60 pixels of content
    // starts at 16 + (120 - 32 - 60) / 2 = 30.
    int x = rect.x + padX_ + (rect.width - 2 * padX_ - contentW) / 2;
    const int y = rect.y + padY_ + (rect.height - 2 * padY_ - contentH) / 2;
    if (bitmap.IsOk()) {
        dc.DrawBitmap(bitmap, x, y + (contentH - bh) / 2, true);
        x += bw + (tw >= 1 ? margins.x : 0);
    }
    dc.DrawText(label, x, y + (contentH - th) / 2);

    if (focused_ && enabled && gc) {
        // In the label's colour: white on the filled kinds, the text blue on the outlined one.
        DrawFocusMark(*gc, *this, rect, radius, text);
    }
}

// Each mouse handler skips its event so the base handling still runs; only the state flags and a
// repaint are added.
void my_wxButton::OnEnter(wxMouseEvent& event) {
    if (IsEnabled() && !hovered_) {
        hovered_ = true;
        Refresh(false);
    }
    event.Skip();
}

// Leaving also cancels a press, so a release outside the button is not a click.
void my_wxButton::OnLeave(wxMouseEvent& event) {
    if (IsEnabled() && (hovered_ || pressed_)) {
        hovered_ = false;
        pressed_ = false;
        Refresh(false);
    }
    event.Skip();
}

// Outside Windows, a press takes focus when allowed and captures the mouse, so the release comes
// back here even if it happens outside.
void my_wxButton::OnLeftDown(wxMouseEvent& event) {
    if (IsEnabled() && !pressed_) {
        pressed_ = true;
#ifndef __WXMSW__
        if (AcceptsFocus()) {
            SetFocus();
        }
        if (!HasCapture()) {
            CaptureMouse();
        }
#endif
        Refresh(false);
    }
    event.Skip();
}

void my_wxButton::OnLeftUp(wxMouseEvent& event) {
#ifndef __WXMSW__
    if (HasCapture()) {
        ReleaseMouse();
    }
    // A click needs three things: a press started here, the button still enabled, and a release
    // inside the client area. A press that dragged out was cleared by OnLeave and does not come
    // back on return.
    const bool click =
        pressed_ && IsEnabled() && wxRect(GetClientSize()).Contains(event.GetPosition());
#endif
    if (pressed_) {
        pressed_ = false;
        Refresh(false);
    }
    // click was worked out before pressed_ was cleared, so Click fires after the look has already
    // returned to normal.
    event.Skip();
#ifndef __WXMSW__
    if (click) {
        Click();
    }
#endif
}

void my_wxButton::OnSetFocus(wxFocusEvent& event) {
    focused_ = true;
    Refresh(false);
    event.Skip();
}

// Losing focus also drops a press that is in progress.
void my_wxButton::OnKillFocus(wxFocusEvent& event) {
    pressed_ = false;
    focused_ = false;
    Refresh(false);
    event.Skip();
}

#ifndef __WXMSW__
// Builds a synthetic leave event when a captured pointer moves outside the client area.
void my_wxButton::OnMotion(wxMouseEvent& event) {
    // While the mouse is captured GTK sends no leave event; leaving is seen here instead.
    if (HasCapture() && !wxRect(GetClientSize()).Contains(event.GetPosition())) {
        wxMouseEvent leave(wxEVT_LEAVE_WINDOW);
        OnLeave(leave);
    }
    event.Skip();
}

// A capture lost to another window ends the press without a click. The event is not skipped.
void my_wxButton::OnCaptureLost(wxMouseCaptureLostEvent&) {
    if (pressed_) {
        pressed_ = false;
        Refresh(false);
    }
}

// Space and both Enter keys are consumed even when the button is disabled. Other keys, Tab among
// them, go on to normal handling.
void my_wxButton::OnKeyDown(wxKeyEvent& event) {
    switch (event.GetKeyCode()) {
        case WXK_SPACE:
        case WXK_RETURN:
        case WXK_NUMPAD_ENTER:
            if (IsEnabled()) {
                Click();
            }
            return;
        default:
            event.Skip();
    }
}

// Sends wxEVT_BUTTON with this button's id through the window's own handlers and then up to its
// parents, as a native button's click does.
void my_wxButton::Click() {
    wxCommandEvent click(wxEVT_BUTTON, GetId());
    click.SetEventObject(this);
    ProcessWindowEvent(click);
}
#endif

}  // namespace ovik::pcsign
