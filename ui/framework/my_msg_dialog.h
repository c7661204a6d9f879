#pragma once
// The program's message box (information icon, wrapped text, OK) that can close itself, and the
// error dialog built on it.
#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>

#include "core/errors.h"

namespace ovik::pcsign {

inline constexpr int kMsgTextId = 8800;
inline constexpr int kMsgOkId = 8801;

class MyMsgDialog : public wxDialog {
  public:
    // A positive time-out closes the dialog that many seconds after construction.
    MyMsgDialog(wxWindow* parent, int timeoutSeconds);

    void SetMessage(const wxString& text);

  private:
    void OnCloseTimer(wxTimerEvent& event);

    wxTimer closeTimer_;
};

class MyErrMsgDialog : public MyMsgDialog {
  public:
    MyErrMsgDialog(wxWindow* parent, Code code, const std::string& message, std::int32_t detailCode,
                   std::int32_t actionContext);
    // Also writes the composed text to the log.
    MyErrMsgDialog(wxWindow* parent, const OvikException& error, std::int32_t actionContext,
                   int timeoutSeconds);
};

}  // namespace ovik::pcsign
