#pragma once
// The documents of a signing request with the Base64 text of each hash, for comparison.
#include <vector>

#include "ipc/sign_documents.h"
#include "ui/framework/popup_dialog.h"

namespace ovik::pcsign {

class DocFingerprintsDialog : public PopupDialog {
  public:
    DocFingerprintsDialog(wxWindow* parent, const std::vector<SignHashData>& documents);
};

}  // namespace ovik::pcsign
