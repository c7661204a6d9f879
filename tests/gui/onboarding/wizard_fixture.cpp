/*
 * Captures and scripts the modal dialogs that onboarding steps open, and prepares the process,
 * settings and test service for each wizard test. DialogScripts registers itself as a modal hook
 * for as long as it lives, so every ShowModal passes through Enter first. Enter shows, photographs
 * and closes the app's message boxes, answers the toolkit's boxes without showing them, and queues
 * any matching script to run inside that dialog's modal loop. WizardTest points the certificate
 * store and runtime directories into the suite's directory once. Before each test it resets the
 * service and settings, and it gives each test a wallet person of its own.
 */
#include "wizard_fixture.h"

#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <chrono>
#include <thread>

#include "backend/auth_api.h"
#include "config/settings.h"
#include "tests/support/cert_factory.h"
#include "tests/support/eventually.h"
#include "tests/support/service_env.h"
#include "ui/framework/my_msg_dialog.h"
#include "ui/onboarding/agreement_viewer.h"
#include "vcard/cert_cache.h"

namespace ovik::pcsign::gui_test {

using ovik::pcsign::testing::ServiceEnvironment;

namespace {
// Fetched during static initialization, so the shared service environment exists before any test
// in this binary runs.
[[maybe_unused]] auto& environment = ServiceEnvironment::get();
}  // namespace

// Register() installs the hook, so from this point on every modal dialog reaches Enter before it
// is shown.
DialogScripts::DialogScripts(std::string shot) : shot_(std::move(shot)) {
    Register();
}

// Unregistering stops a destroyed hook from being called for dialogs shown later.
DialogScripts::~DialogScripts() {
    Unregister();
}

// Under wxModalDialogHook, returning wxID_NONE lets ShowModal go on as usual, while any other
// value becomes the modal result and the dialog is never shown. MyMsgDialog is tested first so
// that the app's own boxes take the branch that shows and photographs them.
int DialogScripts::Enter(wxDialog* dialog) {
    if (auto* box = dynamic_cast<MyMsgDialog*>(dialog)) {
        // The index is taken when the box enters. For example, with shot "signup" and two boxes
        // already recorded, the name is "signup_box2".
        const std::string name = shot_ + "_box" + std::to_string(boxes_.size());
        // CallAfter runs once Enter has returned and ShowModal's own loop dispatches events, so
        // the box is really on screen by then. The lambda captures this, so the DialogScripts
        // object must outlive the box.
        wxTheApp->CallAfter([this, box, name] {
            waitUntilShown(box);
            screenshot(box, name);
            // The message is read from the control with id kMsgTextId; if there is no such text
            // control, an empty text is recorded.
            auto* text = dynamic_cast<wxTextCtrl*>(box->FindWindow(kMsgTextId));
            boxes_.push_back({box->GetTitle(), text ? text->GetValue() : wxString()});
            box->EndModal(wxID_OK);
        });
        // wxID_NONE lets the box actually show, so that the callback queued above has something to
        // photograph and close.
        return wxID_NONE;
    }
    // Toolkit message boxes are recorded at once and get wxID_OK as their result without ever
    // appearing.
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        boxes_.push_back({box->GetTitle(), box->GetMessage()});
        return wxID_OK;
    }
    // Scripts are tried in the order on() added them. The first match wins and is erased, so each
    // script serves exactly one dialog.
    for (auto it = scripts_.begin(); it != scripts_.end(); ++it) {
        if (it->matches(dialog)) {
            // Run once the dialog's own modal loop runs.
            wxTheApp->CallAfter([run = it->run, dialog] { run(dialog); });
            // The run function was copied into the queued lambda, so erasing the Script does not
            // destroy it. The break is needed because erase invalidates the iterator.
            scripts_.erase(it);
            break;
        }
    }
    // Unscripted dialogs, and scripted ones whose script is queued, are both shown normally.
    return wxID_NONE;
}

}  // namespace ovik::pcsign::gui_test

namespace ovik::pcsign::gui_test {

// setenv with overwrite set to 1 replaces any value from the outer environment. The variables are
// set once per suite, before any test code reads them.
void WizardTest::SetUpTestSuite() {
    DialogTest::SetUpTestSuite();
    // A server error clears the store and ejects the virtual cards: never the real ones.
    setenv("SCRIVO_CERTSTORE_DIR", (dir() + "/certstore").c_str(), 1);
    setenv("SCRIVO_RUNTIME_DIR", (dir() + "/run").c_str(), 1);
    setenv("SCRIVO_PUBLIC_SERVICE_NAME", "sign.test.example", 1);
}

void WizardTest::SetUp() {
    DialogTest::SetUp();
    // The program's pages module, as the program finds it beside itself.
    AgreementViewer::UsePagesModule(SCRIVO_TEST_PAGES_MODULE);
#ifdef SCRIVO_TEST_WEBVIEW_MODULE
    // The program's web view module, as the program finds it beside itself.
    AgreementViewer::UseWebViewModule(SCRIVO_TEST_WEBVIEW_MODULE);
#else
    // Tests of the card's path show the agreement's pages: with the web engine loaded on demand,
    // LeakSanitizer could not stop the process's threads at its exit (the engine's, still running).
    AgreementViewer::ForcePages(true);
#endif
    // Faults left by an earlier test would otherwise affect this one.
    service().clearFaults();
    // These settings are read by the test service. walletLogin drives the wallet's scan and
    // confirm steps itself through /control/wallet.
    service().configure({{"scanMs", 60000},
                         {"confirmMs", 60000},
                         {"pollLifetimeSeconds", 120},
                         {"retryAfter", 100},
                         {"walletOutcome", "AUTHENTICATED"}});
    // The counter is shared by every test in the process. The first test gets "55000001711" and
    // the second "55000001712"; from the 90th test on, the suffix is 100 or more, so the number is
    // one character longer.
    static int person = 0;
    walletNumber = "550000017" + std::to_string(10 + ++person);
    service().configure({{"walletFirstName", kWalletFirst},
                         {"walletLastName", kWalletLast},
                         {"walletNationalNumber", walletNumber}});
    // Settings persist across tests, so proxy and language are reset here, and the HTTP timeout is
    // set back to 20 seconds.
    Settings::get().setProxyConfig(ProxyConfig::NoProxy);
    Settings::get().setLanguage(AppLanguage::English);
    setHttpTimeout(std::chrono::seconds(20));
}

void WizardTest::TearDown() {
    // Faults are cleared before the base teardown runs, so nothing the test injected outlives it.
    service().clearFaults();
    DialogTest::TearDown();
}

// The same service instance is shared by all tests in the process.
sim::TestService& WizardTest::service() {
    return ServiceEnvironment::get().service();
}

// Asks for the high-level means, takes the wallet poll id, and has the service perform the scan
// and then the confirm step. It then polls every 50 ms until the poll reports Authenticated, and
// exchanges the poll for the session's expiration.
std::shared_ptr<const AuthSession> WizardTest::walletLogin() {
    const AvailableMeans means = getMeans(AuthenticationSecurityLevel::High);
    const std::string pollId = getMeanData(means.sessionId, AuthMean::Wallet);
    service().control("/control/wallet", {{"step", "scan"}});
    service().control("/control/wallet", {{"step", "confirm"}});
    if (!testing::eventually(
            [&] { return pollWallet(pollId).status == WalletPollStatus::Authenticated; },
            testing::kPatience, std::chrono::milliseconds(50))) {
        // The exception is thrown if the poll has not reported Authenticated within kPatience.
        throw std::runtime_error("the wallet login did not complete");
    }
    const std::int64_t expiration = authenticateWithWallet(means.sessionId, pollId);
    return std::make_shared<const AuthSession>(means.sessionId, expiration);
}

int WizardTest::requests(const std::string& path) {
    // boost::json's at() throws if "count" is missing, and to_number throws if the value is not a
    // number.
    const boost::json::object last = service().lastRequest(path);
    return static_cast<int>(last.at("count").to_number<int>());
}

// Stores a session under a self-signed identity, so that a test can check whether a step removes
// it.
CertPtr WizardTest::cacheSomeSession() {
    CertPtr identity =
        OvikCertificate::create(testing::selfSignedDer("Cached Holder", "55000000999"));
    CertCache::instance().storeSession(identity,
                                       std::make_shared<AuthSession>("cached-session", 4102444800));
    return identity;
}

bool WizardTest::sessionCached(const CertPtr& identity) {
    return CertCache::instance().findSession(identity) != nullptr;
}

// Delivers wxEVT_BUTTON straight to the button's handlers, with no mouse input involved.
// SetEventObject lets handlers that call GetEventObject find the button.
void WizardTest::programmaticClick(wxWindow* button) {
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

// Undoes label wrapping while keeping paragraph breaks. For example, "a\nb\n\nc" becomes "a
// b\n\nc"; the \x01 marker protects the double breaks during the single-break replacement.
wxString WizardTest::flat(const wxString& text) {
    wxString t = text;
    t.Replace("\n\n", "\x01");
    t.Replace("\n", " ");
    t.Replace("\x01", "\n\n");
    return t;
}

}  // namespace ovik::pcsign::gui_test
