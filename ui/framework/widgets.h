#pragma once
// Owner-drawn panels of the dialogs: a rounded card, a thin progress bar and a clickable choice.
#include <wx/bitmap.h>
#include <wx/panel.h>

#include <cstdint>

namespace ovik::pcsign {

class RoundedPanel : public wxPanel {
  public:
    RoundedPanel(wxWindow* parent, wxWindowID id, long style, double radiusDip);

    void SetBorderColour(const wxColour& colour) { border_ = colour; }
    const wxColour& GetBorderColour() const { return border_; }
    double GetRadius() const { return radius_; }

  private:
    void OnPaint(wxPaintEvent& event);

    wxColour border_{200, 200, 200};
    double radius_;
};

class CustomProgressBar : public wxPanel {
  public:
    explicit CustomProgressBar(wxWindow* parent);

    // Fraction 0..1; only this is drawn. The step counters are kept for the wizard.
    double value = 0.0;
    std::int32_t currentStep = 0;
    std::int32_t stepCount = 1;
    wxColour fill{15, 108, 189};
    wxColour track{240, 240, 240};
    wxColour border{200, 200, 200};
    double radius = 2.0;      // DIP
    std::int32_t height = 4;  // DIP

  private:
    void OnPaint(wxPaintEvent& event);
};

class ChoiceCardPanel : public wxPanel {
  public:
    // The suffix is always drawn in the warning red, whatever `suffixColour` says.
    ChoiceCardPanel(wxWindow* parent, wxWindowID id, const wxBitmap& icon, const wxString& title,
                    const wxString& suffix, const wxColour& fill, const wxColour& fillHovered,
                    const wxColour& border, const wxColour& titleColour,
                    const wxColour& suffixColour);

    void SetHovered(bool hovered) { hovered_ = hovered; }
    bool IsHovered() const { return hovered_; }
    void SetSuffix(const wxString& suffix);
    const wxString& GetSuffix() const { return suffix_; }
    const wxString& GetTitle() const { return title_; }
    // What a screen reader reads: the title and the suffix as they are drawn.
    wxString GetAccessibleText() const;
    bool IsFocusedLook() const { return focused_; }

    // A card is pressed like a button: Space or Enter while it has the focus, or the accessible
    // action, send wxEVT_BUTTON with the card's id. (The mouse is the dialog's concern.)
    bool AcceptsFocus() const override { return IsEnabled(); }
    bool AcceptsFocusFromKeyboard() const override { return IsEnabled(); }
#ifdef __WXMSW__
    // Enter goes to the card, not to the dialog navigation that would press the default button.
    bool MSWShouldPreProcessMessage(WXMSG* message) override;
#endif

  private:
    void OnPaint(wxPaintEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void Press();

    wxBitmap icon_;
    wxString title_;
    wxString suffix_;
    wxColour fill_;
    wxColour fillHovered_;
    wxColour border_;
    wxColour titleColour_;
    wxColour suffixColour_;
    bool hovered_ = false;
    bool focused_ = false;
};

}  // namespace ovik::pcsign
