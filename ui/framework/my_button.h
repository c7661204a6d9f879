#pragma once
// The dialogs' push button: flat, rounded, drawn by us in three looks.
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/control.h>

#include <array>
#include <cstdint>

namespace ovik::pcsign {

enum ButtonKind : std::int32_t { Primary = 0, Secondary = 1, Danger = 2 };

// Indices into the colour set of a button.
enum ButtonColour : int {
    BgNormal,
    BgHovered,
    BgPressed,
    BgDisabled,
    BorderNormal,
    BorderHovered,
    BorderPressed,
    BorderDisabled,
    TextNormal,
    TextDisabled,
    ButtonColourCount
};

// The ten colours of a kind.
std::array<wxColour, ButtonColourCount> buttonColours(ButtonKind kind);

#ifdef __WXMSW__
using ButtonBase = wxButton;
#else
// wxGTK lets GTK draw its buttons and never sends them paint events, so a generic control that
// behaves like a push button (click on release inside, Space and Enter, wxEVT_BUTTON) stands in.
using ButtonBase = wxControl;
#endif

class my_wxButton : public ButtonBase {
  public:
    // Position, size, style and validator are accepted for the toolkit's signature and ignored.
    my_wxButton(wxWindow* parent, wxWindowID id, const wxString& label,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = 0, const wxValidator& validator = wxDefaultValidator,
                const wxString& name = wxASCII_STR(wxButtonNameStr));

    void SetKind(ButtonKind kind);
    ButtonKind GetKind() const { return kind_; }
    void ApplyKind();
    // Moves the keyboard focus elsewhere; the move itself happens in a posted call.
    void Unfocus();

    void SetLabel(const wxString& label) override;
    bool Enable(bool enable = true) override;
    bool AcceptsFocus() const override;
    bool AcceptsFocusFromKeyboard() const override;

#ifdef __WXMSW__
    WXLRESULT MSWWindowProc(WXUINT message, WXWPARAM wParam, WXLPARAM lParam) override;
#else
    // What wxButton offers and the dialogs use.
    void SetDefault();
    void SetBitmap(const wxBitmap& bitmap) {
        bitmap_ = bitmap;
    }
    wxBitmap GetBitmap() const {
        return bitmap_;
    }
    wxSize GetBitmapMargins() const {
        return wxSize(4, 4);
    }
#endif

    // Visual state, for the dialogs and tests.
    bool IsHovered() const {
        return hovered_;
    }
    bool IsPressed() const {
        return pressed_;
    }
    bool IsFocusedLook() const {
        return focused_;
    }
    const wxColour& Colour(ButtonColour which) const {
        return colours_[which];
    }

#ifndef __WXMSW__
  protected:
    wxSize DoGetBestClientSize() const override;
#endif

  private:
    void OnPaint(wxPaintEvent& event);
    void OnEnter(wxMouseEvent& event);
    void OnLeave(wxMouseEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnKillFocus(wxFocusEvent& event);
#ifndef __WXMSW__
    void OnMotion(wxMouseEvent& event);
    void OnCaptureLost(wxMouseCaptureLostEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void Click();
#endif
    void FinishUnfocus();

    std::array<wxColour, ButtonColourCount> colours_;
    ButtonKind kind_ = Primary;
    bool hovered_ = false;
    bool pressed_ = false;
    bool focused_ = false;
    int padX_ = 16;
    int padY_ = 10;
    int borderWidth_ = 2;  // DIP
    bool unfocusing_ = false;
#ifndef __WXMSW__
    wxBitmap bitmap_;
#endif
};

}  // namespace ovik::pcsign
