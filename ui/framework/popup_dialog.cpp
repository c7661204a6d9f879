#include "ui/framework/popup_dialog.h"

#include <wx/display.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "platform/window.h"
#include "ui/framework/plain_panel.h"
#include "ui/framework/resource_helper.h"

namespace ovik::pcsign {
namespace {

int stayOnTopTimerId() {
    static const int id = wxNewId();
    return id;
}

int closeEventId() {
    static const int id = wxNewId();
    return id;
}

// Depth-first: the first text entry among the window's descendants.
wxTextCtrl* firstTextEntry(wxWindow* window) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* text = dynamic_cast<wxTextCtrl*>(child)) {
            return text;
        }
        if (wxTextCtrl* found = firstTextEntry(child)) {
            return found;
        }
    }
    return nullptr;
}

}  // namespace

PopupDialog::PopupDialog(wxWindow* parent, std::uint64_t caller, const wxSize& sizeDip,
                         const wxString& title)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, sizeDip,
               wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP, wxASCII_STR(wxDialogNameStr)),
      stayOnTopTimer_(this, stayOnTopTimerId()),
      caller_(caller) {
    wxASSERT_MSG(parent, "Parent cannot be NULL; otherwise it cannot be closed automatically");
    SetIcons(LoadIconBundle(wxS("sample")));
    SetBackgroundColour(wxColour(250, 250, 250));
    SetSize(FromDIP(sizeDip));

    panel_ = new PlainScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL,
                                     wxASCII_STR(wxPanelNameStr));
    panel_->SetScrollRate(0, 5);
    panel_->ShowScrollbars(wxSHOW_SB_NEVER, wxSHOW_SB_DEFAULT);
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(panel_, 1, wxEXPAND);
    SetSizer(sizer);

    Bind(wxEVT_TIMER, &PopupDialog::OnStayOnTopTimer, this, stayOnTopTimerId());
    Bind(wxEVT_THREAD, &PopupDialog::OnCloseRequested, this, closeEventId());

    FitToDisplay();
    Bind(wxEVT_SHOW, &PopupDialog::OnShowChanged, this);
    Bind(wxEVT_ACTIVATE, &PopupDialog::OnActivate, this);
    CentreOnParent(wxBOTH);
}

PopupDialog::~PopupDialog() {
    stayOnTopTimer_.Stop();
}

void PopupDialog::RequestClose() {
    wxQueueEvent(this, new wxThreadEvent(wxEVT_THREAD, closeEventId()));
}

void PopupDialog::OnCloseRequested(wxThreadEvent&) {
    // Outside the modal loop there is nothing to end.
    if (IsModal()) {
        EndModal(kRequestedCloseResult);
    }
}

void PopupDialog::OnStayOnTopTimer(wxTimerEvent&) {
    SetWindowStyleFlag(GetWindowStyleFlag() & ~wxSTAY_ON_TOP);
}

void PopupDialog::FitToDisplay() {
    const int index = wxDisplay::GetFromWindow(this);
    const wxRect area =
        (index == wxNOT_FOUND ? wxDisplay(0u) : wxDisplay(static_cast<unsigned>(index)))
            .GetClientArea();
    const wxSize current = GetSize();
    const wxSize size(std::min(current.x, area.width), std::min(current.y, area.height));
    SetSize(size);

    const wxPoint pos = GetPosition();
    if (area.Contains(wxRect(pos, size))) {
        return;
    }
    const int areaRight = area.x + area.width - 1;
    const int areaBottom = area.y + area.height - 1;
    // Pushed in from the right or the bottom it ends one pixel short of the edge; a dialog as wide
    // (or high) as the area would then stick out on the other side, so it stops at the area.
    const int x = pos.x + size.x - 1 > areaRight ? std::max(area.x, areaRight - size.x)
                                                 : std::max(pos.x, area.x);
    const int y = pos.y + size.y - 1 > areaBottom ? std::max(area.y, areaBottom - size.y)
                                                  : std::max(pos.y, area.y);
    Move(x, y);
}

void PopupDialog::OnShowChanged(wxShowEvent& event) {
    if (event.IsShown()) {
        FitToDisplay();
        panel_->FitInside();
        panel_->Scroll(0, 0);
        platform::bringDialogToFront(this);
        if (initialFocus_) {
            // Now, and again once the window is first active: its activation gives the focus to
            // the first control in Tab order.
            initialFocusPending_ = true;
            focusInitialControl();
        } else {
            SetFocus();
            if (wxTextCtrl* entry = firstTextEntry(this)) {
                entry->SetFocus();
            }
        }
        stayOnTopTimer_.StartOnce(250);
    } else if (caller_ != 0) {
        platform::returnForegroundTo(caller_);
    }
    event.Skip();
}

void PopupDialog::focusInitialControl() {
    if (initialFocus_ && initialFocus_->IsEnabled()) {
        initialFocus_->SetFocus();
    }
}

void PopupDialog::OnActivate(wxActivateEvent& event) {
    if (event.GetActive() && initialFocusPending_) {
        initialFocusPending_ = false;
        // After the toolkit's own handling of the activation.
        CallAfter(&PopupDialog::focusInitialControl);
    }
    event.Skip();
}

}  // namespace ovik::pcsign
