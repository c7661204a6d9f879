#pragma once
// One certificate at a glance: holder, national number, expiry and how it was created.
#include <cstdint>

#include "ui/framework/widgets.h"

namespace ovik::pcsign {

class CertOverviewFragment : public RoundedPanel {
  public:
    // means: 2 eID, any other value the wallet. The four identifiers name the texts of the name,
    // national number, expiry and means.
    CertOverviewFragment(wxWindow* parent, const wxString& name, const wxString& nationalNumber,
                         const wxString& expiry, std::int32_t means, int nameId,
                         int nationalNumberId, int expiryId, int meansId);
};

}  // namespace ovik::pcsign
