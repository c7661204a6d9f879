#include "platform/window.h"

#include <wx/toplevel.h>

namespace ovik::pcsign::platform {

void bringDialogToFront(wxTopLevelWindow* dialog) {
    if (dialog) {
        dialog->Raise();
        dialog->SetFocus();
    }
}

void returnForegroundTo(std::uint64_t) {
    // An X11 client cannot take the focus on another program's behalf without a window manager
    // protocol that the signing tools do not take part in; the window manager restores focus.
}

void bringWindowToFront(std::uint64_t) {
    // As above: the window manager decides which window has the focus.
}

bool isEraseBackgroundMessage(unsigned) {
    return false;
}

}  // namespace ovik::pcsign::platform
