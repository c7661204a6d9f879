// Step 3 of the wizard with the eID card: the real card stack (pcscd, vpcd, the card emulator, our
// eID middleware stand-in, the program's card monitor) and the test service. The PIN typed into
// the agreement's PIN dialog signs the agreement; a pulled card, a PIN time-out and a server error
// each end as the step says.
#include <wx/uiaction.h>

#include <fstream>

#include "backend/account_api.h"
#include "card/card_mgr.h"
#include "flows/agreement_signing.h"
#include "tests/support/card_stack.h"
#include "tests/support/temp_dir.h"
#include "ui/onboarding/accept_agreement_dialog.h"
#include "ui/pin/agreement_pin_dialog.h"
#include "ui/pin/pin_timeout_dialog.h"
#include "vcard/cert_cache.h"
#include "wizard_fixture.h"

namespace ovik::pcsign::gui_test {
namespace {

using testing::CardStack;

constexpr const char* kPin = "582039";

// Every test starts with one emulated card in reader 0, a session won by signing the service's
// challenge with that card, and the agreement PDF for that session written into a temporary
// folder.
class CardAgreementTest : public WizardTest {
  protected:
    void SetUp() override {
        WizardTest::SetUp();
        // Reader 0 is bound to the card's certificate and to kPin, so the card inserted next into
        // port 0 accepts the PIN that login and typePin use.
        cards.configure(
            {{.reader = testing::PcscPeers::kReader0, .cert = &cards.alice(), .pin = kPin}});
        card = cards.insert(CardStack::kPort0, cards.alice());
        // login signs with the inserted card, so it must come after the insert; its session is
        // then needed to fetch the agreement.
        session = login(card);
        pdfPath = (folder.path() / "agreement.pdf").string();
        // The agreement is written in binary mode so the PDF bytes land unchanged at pdfPath, the
        // path each AgreementSigning is built with.
        std::ofstream(pdfPath, std::ios::binary)
            << getAgreementFile(session->sessionId(), AppLanguage::English);
    }
    void TearDown() override {
        // The countdown is set through the class, not one dialog, so the time-out case's value of
        // 1 is put back to 0 here and does not reach later tests.
        PinTimeoutDialog::SetCountdownSeconds(0);
        cards.removeAll();
        WizardTest::TearDown();
    }

    // Logs in as the program does with an eID card: ask for substantial-level means, take the eID
    // challenge for that session, sign it on the card with kPin, and send certificate and
    // signature; the session id and the returned expiration make the session.
    static std::shared_ptr<const AuthSession> login(const CertPtr& card) {
        const AvailableMeans means = getMeans(AuthenticationSecurityLevel::Substantial);
        const std::string challenge = getMeanData(means.sessionId, AuthMean::Eid);
        // The challenge string's raw bytes are handed to the card as the value to sign.
        const std::string signature = CardMgr::instance().signHash(
            card,
            ByteView(reinterpret_cast<const std::uint8_t*>(challenge.data()), challenge.size()),
            kPin);
        const std::int64_t expiration = authenticateWithEid(means.sessionId, card->der, signature);
        return std::make_shared<const AuthSession>(means.sessionId, expiration);
    }

    // A click focuses the field before kPin is typed as real keystrokes; the expectation then
    // waits until the events are processed and the field holds the whole PIN.
    static void typePin(AgreementPinDialog& pin) {
        wxTextCtrl* field = pin.GetPinCtrl();
        click(field);
        wxUIActionSimulator().Text(kPin);
        EXPECT_TRUE(pumpUntil([&] { return field->GetValue() == kPin; }));
    }

    // The card stack is shared by every test, which is why TearDown removes all cards.
    CardStack& cards = CardStack::get();
    testing::TempDir folder{"wizard_card"};
    CertPtr card;
    std::shared_ptr<const AuthSession> session;
    std::string pdfPath;
};

// One Confirm click must bring up the PIN dialog; the typed PIN signs, the step ends with OK and
// no message box, and the service then reports the account active and returns a signed PDF.
TEST_F(CardAgreementTest, ThePinSignsTheAgreementOnTheService) {
    const AgreementSigning signing{pdfPath, session, card, Means::Eid};
    AcceptAgreementDialog dialog(frame, signing, agreementWork(signing, CardMgr::instance()), 0);
    // Scripts answer the dialogs opened during the modal run, and boxes() records the message
    // boxes shown, so an empty list means no error was shown.
    DialogScripts scripts("step3_card");
    bool sawPin = false;
    scripts.on<AgreementPinDialog>([&](AgreementPinDialog& pin) {
        sawPin = true;
        typePin(pin);
        screenshot(&pin, "step3_card_pin");
        click(pin.GetSubmitButton());
        // Waits up to 30 s for the PIN dialog to close after Submit, while the signing it starts
        // goes on.
        pumpUntil([&] { return !pin.IsModal(); }, 30000);
    });
    const int result = runModal(dialog, [&] {
        click(byId(&dialog, kAcceptConfirmId));
        // 40 s is longer than the PIN handler's 30 s, so this wait covers the whole signing.
        pumpUntil([&] { return !dialog.IsModal(); }, 40000);
    });
    EXPECT_TRUE(sawPin);
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(scripts.boxes().empty());
    EXPECT_TRUE(getAccountStatus(session->sessionId(), "en").active);
    // rfind with position 0 only tests whether the file begins with the PDF header.
    EXPECT_EQ(getSignedAgreementFile(session->sessionId()).rfind("%PDF", 0), 0u);
}

// What ends the PIN dialog without a signature, and what the step then shows and does.
TEST_F(CardAgreementTest, EndingsWithoutASignature) {
    // One case per way the PIN dialog ends unsigned; an expected result of 0 means the step stays
    // open and the test ends it itself with 4242.
    struct Case {
        const char* name;
        bool pullCard;     // before "Confirm"
        bool waitTimeOut;  // the PIN dialog's countdown runs out
        bool serverError;  // the service fails to record the signature
        const char* boxStart;
        const char* boxHas;
        int expected;  // 0: step 3 stays open and usable
    };
    const Case cases[] = {
        {"card pulled", true, false, false, "The selected eID card was removed, please insert it.",
         "", 0},
        {"PIN entry timed out", false, true, false, "Error code: 2020", "PIN entry timed out", 0},
        // The cached sessions are cleared, but on an ordinary reader the step stays for a retry.
        {"server error", false, false, true, "Error code: 1113-500", "", 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without the previous case's injected failure and with a freshly
        // inserted card, since the card may have been pulled.
        service().clearFaults();
        cards.removeAll();
        card = cards.insert(CardStack::kPort0, cards.alice());
        if (c.pullCard) {
            // The card is pulled before the dialog is built, so the flow is handed a certificate
            // whose card is no longer in the reader.
            cards.remove(CardStack::kPort0, card);
        }
        if (c.serverError) {
            service().setFault({.path = "/srvremotesign/onboarding/signAgreement",
                                .status = 500,
                                .body = R"({"en":{"text":"Service down"}})"});
        }
        // Only the time-out case gets a one-second countdown; the other cases keep it at 0.
        PinTimeoutDialog::SetCountdownSeconds(c.waitTimeOut ? 1 : 0);
        // A session is put into the certificate cache so the check at the end can tell whether the
        // ending cleared the cached sessions.
        const CertPtr cached = cacheSomeSession();
        const std::string shot = "step3_card_ending" + std::to_string(n++);
        const AgreementSigning signing{pdfPath, session, card, Means::Eid};
        AcceptAgreementDialog dialog(frame, signing, agreementWork(signing, CardMgr::instance()),
                                     0);
        DialogScripts scripts(shot);
        scripts.on<AgreementPinDialog>([&](AgreementPinDialog& pin) {
            // In the time-out case nothing is typed; the handler just waits for the countdown to
            // close the dialog.
            if (!c.waitTimeOut) {
                typePin(pin);
                click(pin.GetSubmitButton());
            }
            pumpUntil([&] { return !pin.IsModal(); }, 30000);
        });
        my_wxButton* confirm = byId<my_wxButton>(&dialog, kAcceptConfirmId);
        const int result = runModal(dialog, [&] {
            click(confirm);
            // Stops waiting as soon as a message box appears, since in these endings the dialog
            // may stay open.
            pumpUntil([&] { return !dialog.IsModal() || !scripts.boxes().empty(); }, 40000);
            ASSERT_TRUE(workersDone());
            // Still modal means the step stayed: Confirm must be usable again for a retry, and
            // 4242 tells the test's own close apart from any result the dialog sets.
            if (dialog.IsModal()) {
                EXPECT_TRUE(confirm->IsEnabled());
                screenshot(&dialog, shot + "_after");
                dialog.EndModal(4242);
            }
        });
        EXPECT_EQ(result, c.expected ? c.expected : 4242);
        ASSERT_EQ(scripts.boxes().size(), 1u);
        const wxString text = scripts.boxes()[0].text;
        EXPECT_TRUE(text.StartsWith(c.boxStart)) << text;
        EXPECT_NE(text.Find(c.boxHas), wxNOT_FOUND) << text;
        if (c.pullCard) {
            // The pulled-card message asks for the card and carries no error code.
            EXPECT_EQ(text.Find("Error code"), wxNOT_FOUND) << text;
        }
        // Only the server error clears the cached session; forgetting it afterwards keeps it out
        // of the next case.
        EXPECT_EQ(sessionCached(cached), !c.serverError);
        CertCache::instance().forget(cached);
    }
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
