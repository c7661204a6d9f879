#pragma once
// Asks for the eID PIN (or waits for the reader's keypad) and signs a document hash. The user may
// close it while the card signs; the signature then goes nowhere.
#include <cstdint>
#include <string>

#include "ui/pin/pin_dialog_base.h"

namespace ovik::pcsign {

inline constexpr int kSignNameId = 8302;
inline constexpr int kSignNationalNumberId = 8303;
inline constexpr int kSignPinId = 8304;
inline constexpr int kSignSubmitId = 8308;

class SignPINDialog : public PinDialogBase {
  public:
    SignPINDialog(wxWindow* parent, std::uint64_t caller, std::string data, CertPtr certificate,
                  bool pinPad);

    // The signature, after wxID_OK.
    const std::string& signature() const { return signature_; }
    // "Signing... please wait", shown while busy.
    wxStaticText* GetBusyLabel() const { return busyLabel_; }

  protected:
    wxString submitLabel() const override;
    wxString busySubmitLabel() const override;
    wxString lockedMessage() const override;
    void showBusy(bool busy) override;
    bool closesWhileBusy() const override { return true; }

  private:
    wxStaticText* busyLabel_ = nullptr;
};

}  // namespace ovik::pcsign
