#pragma once
// The last question before an account and its certificate are deactivated for good.
#include <cstdint>

#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

inline constexpr int kDeactivateQuestionId = 8500;
inline constexpr int kDeactivateMeansId = 8501;
inline constexpr int kDeactivateConfirmId = 8502;
inline constexpr int kDeactivateKeepId = 8503;

class DeactivateAccountDialog : public PopupDialog {
  public:
    // wxID_OK for "Deactivate account"; wxID_CANCEL for "No, keep account", Escape or the close
    // box.
    DeactivateAccountDialog(wxWindow* parent, std::uint64_t caller);
};

}  // namespace ovik::pcsign
