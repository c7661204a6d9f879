#pragma once
// The account dialogs under Xvfb against the HTTPS test service: wallet logins of a chosen holder,
// accounts made through the service's own onboarding, identity cards and signing certificates.
#include <wx/filedlg.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "card/ovik_certificate.h"
#include "flows/flow_ui.h"
#include "tests/gui/home/home_fixture.h"
#include "tests/support/cert_factory.h"
#include "tests/support/service_env.h"

namespace ovik::pcsign::gui_test {

using SessionPtr = std::shared_ptr<const AuthSession>;

struct Holder {
    std::string nationalNumber;
    std::string firstName;
    std::string lastName;
    std::string fullName() const { return firstName + " " + lastName; }
};

class AccountDialogTest : public DialogTest {
  protected:
    void SetUp() override;
    void TearDown() override;
    static sim::TestService& service();

    // A session of the holder, logged in through the wallet (the app's steps told to the service).
    SessionPtr login(const Holder& holder);
    // An active account without a signed agreement.
    void createAccount(const Holder& holder);
    // An account made by the onboarding with the wallet; returns the signed agreement it gave.
    std::string onboard(const SessionPtr& session);
    // Whether the service reports the session's holder as having an active account.
    bool accountActive(const SessionPtr& session);
    // The holder's card authentication certificate (no serialNumber with an empty number).
    static CertPtr identityCard(const Holder& holder);
    // The remote signing certificate the service issues for the session.
    static CertPtr signingCertificate(const SessionPtr& session);

    // A request whose deactivation deletes the account on the service and records the numbers
    // it would forget locally.
    AccountInfoRequest request(const Holder& holder, const SessionPtr& session, CertPtr identity,
                               CertPtr certificate);
    std::shared_ptr<std::vector<std::string>> forgotten =
        std::make_shared<std::vector<std::string>>();

    // The static text with that label (line breaks of wrapping ignored), or null.
    static wxStaticText* label(wxWindow* root, const wxString& text);
    // The text of a message dialog of ours (MyMsgDialog, MyErrMsgDialog).
    static wxString messageOf(wxDialog* dialog);
    // Screen y of a window's top and bottom edges.
    static int topOf(wxWindow* w) { return w->GetScreenPosition().y; }
    static int bottomOf(wxWindow* w) { return w->GetScreenPosition().y + w->GetSize().y; }
    // Shown windows of the dialog whose top lies in [from, to) (screen coordinates).
    static std::vector<wxWindow*> windowsBetween(wxWindow* dialog, int from, int to);
    // Every shown text of the dialog fits its control and the control lies in the client area.
    static void expectNothingCut(wxWindow* dialog);
    // Shows a dialog that a ModalAnswerer holds back, long enough for a screenshot.
    static void shoot(wxDialog* dialog, const std::string& name);
};

}  // namespace ovik::pcsign::gui_test
