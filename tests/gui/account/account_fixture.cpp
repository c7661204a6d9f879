/*
 * Prepares the account dialogs for each test and gives them helpers against one shared test
 * service. SetUp resets the service's faults and wallet behaviour and fixes proxy, language and
 * security level in the process-wide Settings before the frame is shown. The holder helpers drive
 * the service through the app's own backend calls plus its control endpoints, in the order login,
 * then createAccount or onboard. They yield a session, an account, its signed agreement and
 * certificates, and the AccountInfoRequest built from them. The dialog helpers read back labels,
 * message text and layout, and take screenshots.
 */
#include "account_fixture.h"

#include <openssl/asn1.h>

#include "backend/account_api.h"
#include "backend/sign_api.h"
#include "config/settings.h"
#include "flows/account.h"
#include "flows/deactivation.h"
#include "ui/account/account_info_dialog.h"
#include "ui/framework/my_msg_dialog.h"

namespace ovik::pcsign::gui_test {

using ovik::pcsign::testing::ServiceEnvironment;

namespace {
// A namespace-scope reference is initialised when the test binary loads, so the shared service
// environment exists before any test runs; nothing reads the variable itself.
[[maybe_unused]] auto& environment = ServiceEnvironment::get();
}

// Every call resolves to the same environment singleton, so all tests in the process share one
// service and its state, which SetUp and TearDown reset.
sim::TestService& AccountDialogTest::service() {
    return ServiceEnvironment::get().service();
}

// The base SetUp runs first because it provides the frame shown at the end.
void AccountDialogTest::SetUp() {
    DialogTest::SetUp();
    setenv("SCRIVO_PUBLIC_SERVICE_NAME", "sign.test.example", 1);
    service().clearFaults();
    service().configure({{"scanMs", 60000},
                         {"confirmMs", 60000},
                         {"walletOutcome", "AUTHENTICATED"},
                         {"walletLevel", ""},
                         {"requireCookie", false}});
    // These process-wide settings make every test start with no proxy, the English texts the
    // assertions compare against, and the Substantial level that login asks the service for.
    Settings::get().setProxyConfig(ProxyConfig::NoProxy);
    Settings::get().setLanguage(AppLanguage::English);
    Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::Substantial);
    frame->Show();
}

// The file dialog runner is reset to an empty function because tests install lambdas that capture
// their locals, and a left-over fault would otherwise reach the next test.
void AccountDialogTest::TearDown() {
    AccountInfoDialog::SetFileDialogRunner({});
    service().clearFaults();
    DialogTest::TearDown();
}

SessionPtr AccountDialogTest::login(const Holder& holder) {
    service().configure({{"walletFirstName", holder.firstName},
                         {"walletLastName", holder.lastName},
                         {"walletNationalNumber", holder.nationalNumber}});
    // The wallet's confirm step is sent after the poll id exists and before authenticateWithWallet
    // runs, so that call finds the wallet already confirmed.
    const AvailableMeans means = getMeans(AuthenticationSecurityLevel::Substantial);
    const std::string pollId = getMeanData(means.sessionId, AuthMean::Wallet);
    service().control("/control/wallet", {{"step", "confirm"}});
    const std::int64_t expiration = authenticateWithWallet(means.sessionId, pollId);
    return std::make_shared<const AuthSession>(means.sessionId, expiration);
}

void AccountDialogTest::createAccount(const Holder& holder) {
    service().control("/control/account", {{"nationalNumber", holder.nationalNumber},
                                           {"firstName", holder.firstName},
                                           {"lastName", holder.lastName}});
}

// The wallet is confirmed between confirming the user data and signing the agreement;
// signAgreement gets the poll session id from the first step and empty values for its other two
// arguments.
std::string AccountDialogTest::onboard(const SessionPtr& session) {
    const OnboardingWalletData data =
        confirmUserDataWithWallet(session->sessionId(), "agreement.pdf", AppLanguage::English);
    service().control("/control/wallet", {{"step", "confirm"}});
    return signAgreement(data.onboardingSessionId, {}, {}, data.pollSessionId);
}

bool AccountDialogTest::accountActive(const SessionPtr& session) {
    return getAccountStatus(session->sessionId(), "en").active;
}

// The CN is the full name followed by " (Authentication)", with GN and SN from the holder. The
// serialNumber is added as UTF-8 only when the holder has a number.
CertPtr AccountDialogTest::identityCard(const Holder& holder) {
    testing::CertSpec spec;
    spec.subject = {{"CN", holder.fullName() + " (Authentication)"},
                    {"GN", holder.firstName},
                    {"SN", holder.lastName}};
    if (!holder.nationalNumber.empty()) {
        spec.subject.push_back({"serialNumber", holder.nationalNumber, MBSTRING_UTF8});
    }
    return OvikCertificate::create(testing::makeCert(spec).der);
}

CertPtr AccountDialogTest::signingCertificate(const SessionPtr& session) {
    const SignatureInfo info = getSignatureInfo(session->sessionId());
    // The chain is read with at(0) and at(1), so an answer with fewer than two chain certificates
    // throws std::out_of_range.
    return OvikCertificate::create(info.signingCertificate, info.maxSignatures,
                                   info.certificateChain.at(0), info.certificateChain.at(1));
}

AccountInfoRequest AccountDialogTest::request(const Holder& holder, const SessionPtr& session,
                                              CertPtr identity, CertPtr certificate) {
    AccountInfoRequest r;
    r.fullName = holder.fullName();
    r.accountNationalNumber = holder.nationalNumber;
    r.identity = std::move(identity);
    r.session = session;
    r.certificate = std::move(certificate);
    r.retrieveCertificate = [session] { return signingCertificate(session); };
    // The lambda copies the shared vector, not the fixture, so it can still record numbers when it
    // runs after the fixture is gone. Each number that deactivateAccount reports is appended to
    // that vector.
    r.deactivate = [list = forgotten, id = session->sessionId()](const std::string& number) {
        deactivateAccount(id, number, [list](const std::string& n) { list->push_back(n); });
    };
    r.signedAgreement = [id = session->sessionId()] { return signedAgreementOf(id); };
    return r;
}

// Returns the first static text whose label matches once its line breaks are turned into spaces;
// returns null if none matches.
wxStaticText* AccountDialogTest::label(wxWindow* root, const wxString& text) {
    std::vector<wxStaticText*> all;
    collect(root, all);
    for (wxStaticText* t : all) {
        wxString l = t->GetLabel();
        l.Replace("\n", " ");
        if (l == text) {
            return t;
        }
    }
    return nullptr;
}

wxString AccountDialogTest::messageOf(wxDialog* dialog) {
    auto* body = dynamic_cast<wxTextCtrl*>(wxWindow::FindWindowById(kMsgTextId, dialog));
    if (!body) {
        return wxString("<not a message dialog of ours>");
    }
    // Wrapping turns blanks into line breaks; the message's own paragraph breaks stay.
    wxString t = body->GetValue();
    // A placeholder keeps paragraph breaks out of the single-newline replacement. For example
    // "A\nB\n\nC" becomes "A B\n\nC".
    t.Replace("\n\n", "\x01");
    t.Replace("\n", " ");
    t.Replace("\x01", "\n\n");
    return t;
}

std::vector<wxWindow*> AccountDialogTest::windowsBetween(wxWindow* dialog, int from, int to) {
    std::vector<wxWindow*> all, between;
    collect(dialog, all);
    for (wxWindow* w : all) {
        // Zero-height windows are left out, so a section counts as empty when its only windows are
        // collapsed ones.
        if (w->IsShown() && topOf(w) >= from && topOf(w) < to && w->GetSize().y > 0) {
            between.push_back(w);
        }
    }
    return between;
}

void AccountDialogTest::expectNothingCut(wxWindow* dialog) {
    std::vector<wxStaticText*> texts;
    collect(dialog, texts);
    // The reference rectangle starts at the dialog's screen position and takes the client area's
    // size; each shown text must lie wholly inside it.
    const wxRect client(dialog->GetScreenPosition(), dialog->GetClientSize());
    for (wxStaticText* t : texts) {
        // IsShownOnScreen also skips texts whose parent is hidden.
        if (!t->IsShownOnScreen()) {
            continue;
        }
        EXPECT_LE(t->GetTextExtent(t->GetLabel()).x, t->GetSize().x) << t->GetLabel();
        EXPECT_TRUE(client.Contains(wxRect(t->GetScreenPosition(), t->GetSize()))) << t->GetLabel();
    }
}

void AccountDialogTest::shoot(wxDialog* dialog, const std::string& name) {
    // The toolkit's message boxes are native dialogs that cannot be shown without their loop.
    if (!dynamic_cast<MyMsgDialog*>(dialog)) {
        return;
    }
    dialog->Show();
    // Raise brings the dialog to the front before the screenshot, and it is hidden again right
    // after it is taken.
    dialog->Raise();
    waitUntilShown(dialog);
    screenshot(dialog, name);
    dialog->Hide();
}

}  // namespace ovik::pcsign::gui_test
