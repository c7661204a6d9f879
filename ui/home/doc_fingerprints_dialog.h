#pragma once
// The documents of a signing request with the Base64 text of each hash, for comparison.
#include <vector>

#include "core/sign_hash_data.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

class DocFingerprintsDialog : public PopupDialog {
  public:
    DocFingerprintsDialog(wxWindow* parent, const std::vector<SignHashData>& documents);
};

}  // namespace ovik::pcsign
