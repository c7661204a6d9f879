#pragma once
// Panels that hold or draw things but are no place for the keyboard themselves. GTK makes every
// panel without focusable children a Tab stop (and the first one gets a dialog's focus), where
// nothing shows the focus and a screen reader finds an unnamed pane; these never take it. Their
// children take the focus as usual.
#include <wx/panel.h>
#include <wx/scrolwin.h>

namespace ovik::pcsign {

class PlainPanel : public wxPanel {
  public:
    PlainPanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
               const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL | wxNO_BORDER,
               const wxString& name = wxASCII_STR(wxPanelNameStr))
        : wxPanel(parent, id, pos, size, style, name) {
        m_container.DisableSelfFocus();
    }
};

class PlainScrolledWindow : public wxScrolledWindow {
  public:
    PlainScrolledWindow(wxWindow* parent, wxWindowID id = wxID_ANY,
                        const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                        long style = wxScrolledWindowStyle,
                        const wxString& name = wxASCII_STR(wxPanelNameStr))
        : wxScrolledWindow(parent, id, pos, size, style, name) {
        m_container.DisableSelfFocus();
    }
};

}  // namespace ovik::pcsign
