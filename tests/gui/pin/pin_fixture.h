#pragma once
// The PIN dialogs under Xvfb against the real card stack (pcscd, vpcd, the card emulator, our eID
// middleware stand-in, the program's card monitor) and the HTTPS test service.
#include <gtest/gtest.h>
#include <wx/uiaction.h>
#include <wx/wx.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "backend/auth_api.h"
#include "card/card_mgr.h"
#include "gui_harness.h"
#include "sim/service/test_service.h"
#include "tests/support/card_stack.h"
#include "tests/support/log_mark.h"
#include "tests/support/service_env.h"
#include "tests/support/temp_dir.h"
#include "ui/pin/pin_dialog_base.h"

namespace ovik::pcsign::gui_test {

using testing::CardStack;
using testing::SimSlot;

// The PIN of the test cards and the wrong ones typed; none may ever reach the log.
inline constexpr const char* kPin = "582039";
inline constexpr const char* kWrongPins[] = {"740163", "740164", "740165", "740166"};

// The modal result a test uses when it had to end a dialog that should have ended by itself.
inline constexpr int kLeftOpen = 4242;

// Process-wide (the shared service environment): the test service, the HTTP client and the log.
struct ServiceStack {
    static ::ovik::sim::TestService& service() {
        return testing::ServiceEnvironment::get().service();
    }
    // Everything logged since the first test began.
    static std::string logText();
    static testing::LogMark& mark();
};

class PinDialogTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Alice's card in reader 00 00 (typed PIN kPin, three attempts unless said otherwise) and,
    // with `lockCard`, Bob's PIN-pad card in reader 00 01 whose keypad waits until it is pulled.
    CertPtr insertAlice(SimSlot alice = {}, bool lockCard = false);
    // Holds the card monitor's signing lock with a PIN-pad login on Bob's card, so that every
    // other signature waits; release() pulls Bob's card, which ends that login.
    void holdSigningLock();
    void releaseSigningLock();

    // An authenticated session of the test service for the holder of the card.
    std::shared_ptr<const AuthSession> login(const CertPtr& card);

    // Runs the dialog modally; `script` runs once the modal loop runs and must end it.
    template <class D>
    int runModal(D& dialog, const std::function<void(D&)>& script) {
        afterModalStarts([&] {
            waitUntilShown(&dialog);
            script(dialog);
            if (dialog.IsModal()) {
                ADD_FAILURE() << "the dialog was left open";
                dialog.EndModal(kLeftOpen);
            }
        });
        return dialog.ShowModal();
    }

    void click(wxWindow* window);
    // Clicks into the PIN field, empties it and types `text`.
    void typePin(PinDialogBase& dialog, const std::string& text);
    void pressEscape(PinDialogBase& dialog);
    // The label's text with its wrapping undone.
    static wxString text(wxWindow* label);
    // Waits until the error label shows `expected`.
    bool waitForError(PinDialogBase& dialog, const wxString& expected, int timeoutMs = 15000);
    bool waitForMessage(PinDialogBase& dialog, const wxString& expected, int timeoutMs = 15000);

    // The stack stops before the service environment (registered first) ends the log.
    CardStack& cards = CardStack::get();
    wxFrame* frame = nullptr;
    CertPtr bobCard;
    std::thread lockHolder;
};

}  // namespace ovik::pcsign::gui_test
