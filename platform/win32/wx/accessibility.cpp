#include "platform/accessibility.h"

#include <wx/string.h>

namespace ovik::pcsign::platform {

// Not yet on Windows: the drawn controls are to describe themselves through wxAccessible (the
// library is built with it). The buttons are native there and describe themselves already.
void describeAccessible(wxWindow*, AccessibleRole, const wxString&) {}
void setAccessibleName(wxWindow*, const wxString&) {}
void setAccessibleAction(wxWindow*, std::function<void()>) {}
void readAsOneText(wxWindow*, const wxString&) {}

}  // namespace ovik::pcsign::platform
