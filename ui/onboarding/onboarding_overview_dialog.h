#pragma once
// The wizard's first page: what creating a signing certificate involves, in three steps.
#include <cstdint>

#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

inline constexpr int kOverviewTitleId = 7100;
inline constexpr int kOverviewCreateId = 7101;
inline constexpr int kOverviewCancelId = 7102;

class OnboardingOverviewDialog : public PopupDialog {
  public:
    // Ends with wxID_OK on "Create signing certificate", wxID_CANCEL on "Cancel" or the close box.
    OnboardingOverviewDialog(wxWindow* parent, std::uint64_t caller);
};

}  // namespace ovik::pcsign
