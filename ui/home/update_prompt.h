#pragma once
// The update questions of the versions check.
#include <wx/window.h>

#include "backend/update_check.h"
#include "flows/flow_ui.h"

namespace ovik::pcsign {

// Important: "Yes"/"Skip" with the check box "Remind me in 30 days"; Unsupported: "Yes"/"Cancel".
// Title "scrivo" and the program version. Any other state asks nothing and answers no.
UpdateAnswer AskUpdate(wxWindow* parent, UpdateState state);

}  // namespace ovik::pcsign
