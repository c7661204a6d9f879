#pragma once
// Layout helpers shared by the dialogs: link markup, word-wrapped labels, the two-step header.
#include <wx/dc.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textwrapper.h>

#include <cstdint>
#include <vector>

namespace ovik::pcsign {

struct TextSegment {
    wxString text;
    bool isLink = false;

    bool operator==(const TextSegment&) const = default;
};

// Splits text in which "[[" and "]]" enclose link texts into alternating plain and link segments.
std::vector<TextSegment> ParseLinkMarkup(const wxString& text);

// Greedy word wrap into one static text per line, created on `parent` and appended to `out`.
void WrapToLabels(const wxString& text, int maxWidth, int pointSize, bool semiBold,
                  wxWindow* parent, std::vector<wxStaticText*>& out);

// Wraps a text for a window and collects the lines joined with "\n", measured with `dc` (whose
// font must be the target's).
class WrappedTextCollector : public wxTextWrapper {
  public:
    WrappedTextCollector(wxWindow* win, const wxString& text, int widthMax, wxDC& dc);

    const wxString& GetText() const { return text_; }
    std::int32_t GetLineCount() const { return std::max<std::int32_t>(lines_, 1); }
    std::int32_t GetMaxLineWidth() const { return maxWidth_; }

  protected:
    void OnOutputLine(const wxString& line) override;

  private:
    wxString text_;
    std::int32_t lines_ = 0;
    std::int32_t maxWidth_ = 0;
    bool firstLine_ = true;
    wxDC* dc_;
};

// A round badge with a step number, or a check mark once the step is done.
class StepBadge : public wxPanel {
  public:
    StepBadge(wxWindow* parent, std::int32_t number, bool done);

    std::int32_t number;
    bool done;

  private:
    void OnPaint(wxPaintEvent& event);
};

wxBoxSizer* CreateStepRow(wxWindow* parent, std::int32_t number, const wxString& caption,
                          bool done);
wxBoxSizer* CreateStepHeader(wxWindow* parent, const wxString& caption1, const wxString& caption2,
                             bool done1);

// Enables or disables every leaf window under `window` (the window itself only when it has no
// children).
void EnableControls(wxWindow* window, bool enable);

}  // namespace ovik::pcsign
