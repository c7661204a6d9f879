/*
 * Builds a message dialog titled with the program version. It shows an information icon beside
 * read-only, borderless text wrapped to the screen, and an OK button. A one-shot timer can close
 * the dialog after a given number of seconds, whether it is shown modally or not. The error
 * variant builds its text from a code or an exception, and logs exception text before showing it.
 */
#include "ui/framework/my_msg_dialog.h"

#include <wx/artprov.h>
#include <wx/button.h>
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "core/version.h"
#include "config/file_logger.h"
#include "ui/framework/layout.h"

namespace ovik::pcsign {
namespace {

// Reserves one id on first use and returns the same id every time after, so the timer and its
// binding always agree.
int closeTimerId() {
    static const int id = wxNewId();
    return id;
}

}  // namespace

MyMsgDialog::MyMsgDialog(wxWindow* parent, int timeoutSeconds)
    : wxDialog(parent, wxID_ANY, wxString::FromUTF8(std::string("scrivo ") + kProgramVersion),
               wxDefaultPosition, wxDefaultSize, wxDEFAULT_DIALOG_STYLE,
               wxASCII_STR(wxDialogNameStr)),
      closeTimer_(this, closeTimerId()) {
    Bind(wxEVT_TIMER, &MyMsgDialog::OnCloseTimer, this, closeTimerId());
    // A zero or negative timeout leaves the dialog open until the user closes it.
    if (timeoutSeconds > 0) {
        closeTimer_.StartOnce(timeoutSeconds * 1000);
    }
}

void MyMsgDialog::OnCloseTimer(wxTimerEvent&) {
    if (IsModal()) {
        EndModal(wxID_OK);
    } else {
        // Close(false) lets a close handler veto the close.
        Close(false);
    }
}

void MyMsgDialog::SetMessage(const wxString& text) {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);
    auto* icon = new wxStaticBitmap(
        this, wxID_ANY, wxArtProvider::GetBitmapBundle(wxART_INFORMATION, wxART_MESSAGE_BOX));
    top->Add(icon, 0, wxRIGHT, 20);

    // The wrap width is 70 average characters, capped at 25 DIP less than the display's width.
    // With 8-pixel characters on a wide screen that gives 560.
    const int screenWidth = wxDisplay(this).GetGeometry().width;
    const int wrapWidth = std::min(screenWidth - FromDIP(25), 70 * GetCharWidth());
    wxClientDC dc(this);
    dc.SetFont(GetFont());
    WrappedTextCollector wrapped(this, text, wrapWidth, dc);

    // The text box is only as wide as the longest line plus 6 DIP. It is tall enough for every
    // line and at least 18 DIP, so no scrollbar is needed.
    const int width = std::min(wrapWidth, wrapped.GetMaxLineWidth() + FromDIP(6));
    const int height = std::max(FromDIP(18), FromDIP(2) + GetCharHeight() * wrapped.GetLineCount());
    auto* body = new wxTextCtrl(this, kMsgTextId, wrapped.GetText(), wxDefaultPosition,
                                wxSize(width, height),
                                wxTE_MULTILINE | wxTE_READONLY | wxTE_NO_VSCROLL | wxBORDER_NONE,
                                wxDefaultValidator, wxASCII_STR(wxTextCtrlNameStr));
    body->SetBackgroundColour(GetBackgroundColour());
    body->SetMargins(0, 0);

    auto* column = new wxBoxSizer(wxVERTICAL);
    column->Add(body, 1, wxEXPAND);
    top->Add(column, 0, wxALIGN_CENTER_VERTICAL);
    outer->Add(top, 0, wxLEFT | wxRIGHT | wxTOP, 10);

    if (wxStdDialogButtonSizer* buttons = CreateStdDialogButtonSizer(wxOK)) {
        if (wxButton* ok = buttons->GetAffirmativeButton()) {
            // The OK button gets its own id, and SetAffirmativeId makes that id close the dialog.
            ok->SetId(kMsgOkId);
            SetAffirmativeId(kMsgOkId);
        }
        outer->Add(buttons, 0, wxEXPAND | wxALL, 10);
    }

    SetSizerAndFit(outer);
    const wxSize size = GetSize();
    // A dialog narrower than 1.5 times its height is widened to that ratio, so 200 by 180 becomes
    // 270 by 180.
    if (size.x < 1.5 * size.y) {
        SetSize(size.y * 3 / 2, size.y);
    }
    CentreOnParent();
}

MyErrMsgDialog::MyErrMsgDialog(wxWindow* parent, Code code, const std::string& message,
                               std::int32_t detailCode, std::int32_t actionContext)
    : MyMsgDialog(parent, -1) {
    SetMessage(wxString::FromUTF8(composeErrorText(code, message, detailCode, actionContext, 0)));
}

MyErrMsgDialog::MyErrMsgDialog(wxWindow* parent, const OvikException& error,
                               std::int32_t actionContext, int timeoutSeconds)
    : MyMsgDialog(parent, timeoutSeconds) {
    const std::string text = composeErrorText(error, actionContext);
    // Exception text is written to the log as an error before the dialog shows it.
    logMessage(text, Error);
    SetMessage(wxString::FromUTF8(text));
}

}  // namespace ovik::pcsign
