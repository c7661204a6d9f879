#pragma once
// The wizard's dialogs under Xvfb against the HTTPS test service: a wallet login for the session
// the steps use, the service's account records, and the dialogs that the steps open on top of
// themselves (error boxes, the wallet and PIN dialogs), scripted from inside their modal loops.
#include <wx/modalhook.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "backend/auth_api.h"
#include "card/ovik_certificate.h"
#include "flows/wizard_steps.h"
#include "sim/service/test_service.h"
#include "tests/gui/home/home_fixture.h"
#include "vcard/cert_cache.h"

namespace ovik::pcsign::gui_test {

// Every dialog shown modally while it lives goes through it. Error and message boxes
// (MyMsgDialog) are shown, photographed as <shot>_box<N>, read and closed with OK; toolkit message
// boxes are read and answered OK without showing; a dialog with a script gets it run inside its
// modal loop; anything else runs as it is.
class DialogScripts : public wxModalDialogHook {
  public:
    struct Box {
        wxString title;
        wxString text;
    };

    explicit DialogScripts(std::string shot);
    ~DialogScripts() override;

    // Runs `script` inside the modal loop of the next dialog of type T (once).
    template <class T>
    void on(std::function<void(T&)> script) {
        scripts_.push_back({[](wxDialog* dialog) { return dynamic_cast<T*>(dialog) != nullptr; },
                            [script](wxDialog* dialog) { script(*static_cast<T*>(dialog)); }});
    }

    const std::vector<Box>& boxes() const { return boxes_; }

  protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog*) override {}

  private:
    std::string shot_;
    std::vector<Box> boxes_;
    struct Script {
        std::function<bool(wxDialog*)> matches;
        std::function<void(wxDialog*)> run;
    };
    std::vector<Script> scripts_;
};

class WizardTest : public DialogTest {
  protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    static sim::TestService& service();
    // A wallet login of the service's wallet user (no account unless one is made), the app's
    // scan and confirmation told to the service.
    static std::shared_ptr<const AuthSession> walletLogin();
    // The steps' service calls as the onboarding flow makes them, on the process-wide cache.
    static WizardSteps steps(std::shared_ptr<const AuthSession> session) {
        return wizardSteps(CertCache::instance(), std::move(session));
    }
    // How many requests reached the path since the test began.
    static int requests(const std::string& path);
    // The wallet user, as the service knows them; every test gets a person of its own, so that
    // no account or refusal of an earlier test is met.
    static constexpr const char* kWalletFirst = "Anna";
    static constexpr const char* kWalletLast = "Veldan";
    std::string walletNumber;

    // A session in the certificate cache, to see whether a step clears it.
    CertPtr cacheSomeSession();
    static bool sessionCached(const CertPtr& identity);

    // Sends the button's click event, as a program (not a user) would.
    static void programmaticClick(wxWindow* button);
    // The lines of a label with its wrapping undone.
    static wxString flat(const wxString& text);
};

}  // namespace ovik::pcsign::gui_test
