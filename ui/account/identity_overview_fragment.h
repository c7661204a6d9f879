#pragma once
// A person at a glance: full name and national number.
#include "ui/framework/widgets.h"

namespace ovik::pcsign {

class IdentityOverviewFragment : public RoundedPanel {
  public:
    // The two identifiers name the texts of the full name and the national number.
    IdentityOverviewFragment(wxWindow* parent, const wxString& fullName,
                             const wxString& nationalNumber, int nameId, int nationalNumberId);
};

}  // namespace ovik::pcsign
