// The PIN dialogs on a reader with its own keypad, and the agreement dialog against the test
// service: the service records the signed agreement, its failures reach the caller.
#include "backend/account_api.h"
#include "card/pinpad_counter.h"
#include "core/errors.h"
#include "pin_fixture.h"
#include "tests/unit/card/pkcs11_support.h"
#include "ui/pin/agreement_pin_dialog.h"
#include "ui/pin/login_pin_dialog.h"
#include "ui/pin/sign_pin_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

// Non-empty challenge that each dialog signs and that verifySignature later checks against Alice's
// key. The missing-parameters test shows that an empty challenge stops the dialog before any
// keypad operation starts.
const std::string kChallenge(32, '\x42');
// The whole prompt is compared as one string, so any change to the dialog's wording has to be made
// here as well.
const wxString kKeypadPrompt =
    "Enter your PIN code on your PINpad reader to continue.\n\nTo stop this operation, you must "
    "cancel it on your PINpad reader.";
// Text the tests expect once the countdown runs out while the reader still has not answered. The
// dialog stays modal underneath it.
const wxString kNotResponding =
    "The PINpad reader is not responding.\n\nYou must cancel the operation directly on your "
    "PINpad reader (or remove your card).";

class PinpadTest : public PinDialogTest {
  protected:
    // `attempts` is the number of PIN tries left on Alice's card, and the script is the list of
    // outcomes the simulated keypad plays in order. With the default of 3, each "wrong" entry
    // lowers the count by one. So "wrong, wrong, success" passes through "2 attempts remaining"
    // and the final-attempt warning before it signs.
    CertPtr insertKeypad(const std::string& script, int attempts = 3) {
        return insertAlice({.attempts = attempts, .pinpad = true, .pinpadScript = script});
    }
};

TEST_F(PinpadTest, KeypadStatusesAreShownThenTheSignatureEndsTheDialog) {
    // Traced with 3 attempts: the first wrong gives "2 attempts remaining", the second gives the
    // final-attempt warning, and the success entry signs and ends the modal loop with wxID_OK.
    CertPtr card = insertKeypad("wrong:300, wrong:1500, success:1500");
    // The keypad operation count is shared by the whole process, so it is sampled here. The final
    // check then proves that the operation this dialog started has finished, whatever earlier
    // tests left running.
    const int before = pinpad::operationsInProgress();
    // The last argument true selects keypad mode. That is why the checks below expect a disabled
    // PIN field, no buttons and the busy panel before the modal loop starts.
    LoginPINDialog dialog(frame, 0, kChallenge, card, kPinContextLogin, "Alice Specimen", true);
    // PIN-pad mode before the modal loop: nothing to type, nothing to press.
    EXPECT_FALSE(dialog.GetFormatHint()->IsShown());
    EXPECT_FALSE(dialog.GetSubmitButton()->IsShown());
    EXPECT_FALSE(dialog.GetCancelButton()->IsShown());
    EXPECT_FALSE(dialog.GetPinCtrl()->IsEnabled());
    EXPECT_TRUE(dialog.GetBusyPanel()->IsShown());
    // An escape id of wxID_NONE maps Escape to no button. The pressEscape call in the loop relies
    // on this to show that the key has no effect.
    EXPECT_EQ(dialog.GetEscapeId(), wxID_NONE);
    int result = runModal<LoginPINDialog>(dialog, [&](LoginPINDialog& d) {
        EXPECT_EQ(text(d.GetMessageLabel()), kKeypadPrompt);
        EXPECT_EQ(d.GetMessageLabel()->GetForegroundColour(), *wxBLACK);
        screenshot(&d, "pinpad_login_prompt");
        // Waits until the keypad operation is really running, so that Close and Escape are tried
        // against a live operation rather than before it starts.
        EXPECT_TRUE(pumpUntil([] { return pinpad::operationsInProgress() > 0; }));
        d.Close();
        pressEscape(d);
        // Neither Close nor Escape may end the loop. Only the reader's script does, either by
        // success or cancel, or by a locked card being pulled.
        EXPECT_TRUE(d.IsModal()) << "only the reader ends a PIN-pad dialog";

        ASSERT_TRUE(waitForMessage(d, "PIN is incorrect: 2 attempts remaining."));
        // Status errors are drawn in red (200, 0, 0), while the keypad prompt above was black.
        EXPECT_EQ(d.GetMessageLabel()->GetForegroundColour(), wxColour(200, 0, 0));
        screenshot(&d, "pinpad_login_two_left");
        ASSERT_TRUE(waitForMessage(
            d,
            "PIN is incorrect: final attempt. The next invalid attempt will cause your eID "
            "card to be blocked."));
        screenshot(&d, "pinpad_login_final_attempt");
        // No assertion here: the result and the signature are checked after the loop, once the
        // success entry has ended it.
        pumpUntil([&] { return !d.IsModal(); }, 15000);
    });
    EXPECT_EQ(result, wxID_OK);
    // wxID_OK alone is not enough. The signature must verify over the same challenge with Alice's
    // key.
    EXPECT_TRUE(testing::verifySignature(cards.alice().key, kChallenge, dialog.signature()));
    // The count can drop back to the baseline only after the dialog has already closed, so this
    // waits instead of reading it once.
    EXPECT_TRUE(pumpUntil([&] { return pinpad::operationsInProgress() == before; }));
}

// Two independent scopes, each with its own card and dialog. SCOPED_TRACE names the scope that
// failed.
TEST_F(PinpadTest, KeypadCancelOrLockedCardEndTheDialogWithCancel) {
    {
        SCOPED_TRACE("cancelled on the keypad");
        // A cancel entry on the keypad returns wxID_CANCEL with an empty signature. removeAll
        // afterwards lets the next scope insert a fresh card.
        CertPtr card = insertKeypad("cancel:300");
        SignPINDialog dialog(frame, 0, kChallenge, card, true);
        int result = runModal<SignPINDialog>(dialog, [&](SignPINDialog& d) {
            screenshot(&d, "pinpad_sign_prompt");
            pumpUntil([&] { return !d.IsModal(); }, 15000);
        });
        EXPECT_EQ(result, wxID_CANCEL);
        EXPECT_TRUE(dialog.signature().empty());
        cards.removeAll();
    }
    {
        SCOPED_TRACE("locked, until the card is pulled");
        // With a single attempt, one wrong entry locks the PIN. The dialog then shows the locked
        // message until the card on port 0 is pulled, and only then ends with Cancel.
        CertPtr card = insertKeypad("wrong:100", 1);
        LoginPINDialog dialog(frame, 0, kChallenge, card, kPinContextLogin, "", true);
        int result = runModal<LoginPINDialog>(dialog, [&](LoginPINDialog& d) {
            ASSERT_TRUE(waitForMessage(d, "The PIN is locked. Please remove your card."));
            screenshot(&d, "pinpad_login_locked");
            cards.remove(CardStack::kPort0);
            pumpUntil([&] { return !d.IsModal(); }, 15000);
        });
        EXPECT_EQ(result, wxID_CANCEL);
    }
}

TEST_F(PinpadTest, CountdownOnlyWarnsAndTheReaderStillSigns) {
    // Static setter, so it affects dialogs built after it. One second is well below how long the
    // success entry keeps the reader busy, so the timeout fires first.
    PinTimeoutDialog::SetCountdownSeconds(1);
    CertPtr card = insertKeypad("success:5000");
    SignPINDialog dialog(frame, 0, kChallenge, card, true);
    int result = runModal<SignPINDialog>(dialog, [&](SignPINDialog& d) {
        // Within 4 s the warning replaces the prompt. The checks that follow expect the timed-out
        // state, the countdown label hidden, red text, and a dialog that is still modal.
        ASSERT_TRUE(waitForMessage(d, kNotResponding, 4000));
        EXPECT_TRUE(d.IsTimedOut());
        EXPECT_FALSE(d.GetCountdownLabel()->IsShown());
        EXPECT_EQ(d.GetMessageLabel()->GetForegroundColour(), wxColour(200, 0, 0));
        EXPECT_TRUE(d.IsModal());
        screenshot(&d, "pinpad_sign_not_responding");
        // Even after the warning, Close does not end a keypad dialog. The reader's later success
        // still returns wxID_OK with a valid signature.
        d.Close();
        EXPECT_TRUE(d.IsModal());
        pumpUntil([&] { return !d.IsModal(); }, 15000);
    });
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(testing::verifySignature(cards.alice().key, kChallenge, dialog.signature()));
}

TEST_F(PinpadTest, TheNotRespondingWarningComesOnceAndNeverHidesALaterKeypadStatus) {
    PinTimeoutDialog::SetCountdownSeconds(1);
    // The first wrong entry answers after the one-second countdown has already fired. So the
    // warning shows first and is then replaced by the status.
    CertPtr card = insertKeypad("wrong:5000, success:12000");
    LoginPINDialog dialog(frame, 0, kChallenge, card, kPinContextLogin, "", true);
    int result = runModal<LoginPINDialog>(dialog, [&](LoginPINDialog& d) {
        ASSERT_TRUE(waitForMessage(d, kNotResponding, 4000));
        ASSERT_TRUE(waitForMessage(d, "PIN is incorrect: 2 attempts remaining."));
        EXPECT_TRUE(d.GetCountdownLabel()->IsShown());
        // The countdown restarted with the status and runs out again while the reader waits.
        ASSERT_TRUE(pumpUntil([&] { return d.IsTimedOut(); }, 6000));
        // settle lets any late repaint or message change happen before the text is read. The
        // status must survive, and the warning must not come back.
        settle();
        EXPECT_EQ(text(d.GetMessageLabel()), "PIN is incorrect: 2 attempts remaining.");
        screenshot(&d, "pinpad_status_after_second_timeout");
        pumpUntil([&] { return !d.IsModal(); }, 15000);
    });
    EXPECT_EQ(result, wxID_OK);
}

// Counts the dialog's layouts: a status repeated every 100 ms must not lay it out each time.
class CountingLoginDialog : public LoginPINDialog {
  public:
    using LoginPINDialog::LoginPINDialog;
    // Counts every Layout call, then defers to the base dialog so that the laid-out result is
    // unchanged.
    bool Layout() override {
        ++layouts;
        return LoginPINDialog::Layout();
    }
    int layouts = 0;
};

TEST_F(PinpadTest, ARepeatedStatusDoesNotLayTheDialogOutAgain) {
    // No card and keypad mode off, so nothing runs on a reader. showPinpadMessage is driven
    // directly from the test.
    CountingLoginDialog dialog(frame, 0, kChallenge, nullptr, kPinContextLogin, "", false);
    const wxString locked = "The PIN is locked. Please remove your card.";
    dialog.showPinpadMessage(locked, true);
    // Baseline taken after the first message. The next two identical calls, with the same text and
    // the same flag, must add no layout.
    const int afterFirst = dialog.layouts;
    EXPECT_GT(afterFirst, 0);
    dialog.showPinpadMessage(locked, true);
    dialog.showPinpadMessage(locked, true);
    EXPECT_EQ(dialog.layouts, afterFirst);
    EXPECT_EQ(text(dialog.GetMessageLabel()), locked);
    // Other words, or the same words in another colour, are laid out.
    dialog.showPinpadMessage(locked, false);
    // The same words with the flag false need a new layout, and the check that follows shows that
    // false gives black text. A different text with the same flag needs one too.
    EXPECT_GT(dialog.layouts, afterFirst);
    EXPECT_EQ(dialog.GetMessageLabel()->GetForegroundColour(), *wxBLACK);
    const int afterColour = dialog.layouts;
    dialog.showPinpadMessage("Unexpected error. Please remove your card.", true);
    EXPECT_GT(dialog.layouts, afterColour);
    EXPECT_EQ(text(dialog.GetMessageLabel()), "Unexpected error. Please remove your card.");
}

TEST_F(PinpadTest, MissingParametersAreShownAndTheDialogCanBeClosed) {
    CertPtr card = insertKeypad("success:0");
    // An empty challenge makes the dialog report missing parameters without starting any keypad
    // operation, which the count check below confirms.
    LoginPINDialog dialog(frame, 0, std::string(), card, kPinContextLogin, "", true);
    const int before = pinpad::operationsInProgress();
    int result = runModal<LoginPINDialog>(dialog, [&](LoginPINDialog& d) {
        ASSERT_TRUE(waitForMessage(d, "Signing parameters are missing. Cannot continue."));
        EXPECT_EQ(pinpad::operationsInProgress(), before) << "no keypad operation started";
        // Nothing runs on the reader, so no time runs out.
        EXPECT_FALSE(d.IsCountdownRunning());
        EXPECT_FALSE(d.GetCountdownLabel()->IsShown());
        // Unlike the other keypad cases, this dialog accepts Close, because no reader operation
        // exists to end it. It returns wxID_CANCEL.
        screenshot(&d, "pinpad_missing_parameters");
        // Nothing else would ever end it.
        d.Close();
    });
    EXPECT_EQ(result, wxID_CANCEL);
}

// ---- the subscriber agreement ----

class AgreementTest : public PinDialogTest {
  protected:
    // Looks up the account by session id, with English texts. These tests take `active` as proof
    // that the service recorded the signed agreement.
    bool accountActive(const std::shared_ptr<const AuthSession>& session) {
        return getAccountStatus(session->sessionId(), "en").active;
    }
    sim::TestService& service() { return ServiceStack::service(); }
    // Reads the "count" field of the last recorded request to the signAgreement endpoint, or 0
    // when none was recorded. The card-removed case compares this value before and after.
    std::int64_t signAgreementCount() {
        auto last = service().lastRequest("/srvremotesign/onboarding/signAgreement");
        return last.contains("count") ? last.at("count").to_number<std::int64_t>() : 0;
    }
};

TEST_F(AgreementTest, TypedPinSignsTheAgreementAtTheService) {
    CertPtr card = insertAlice();
    auto session = login(card);
    // The last argument false selects typed-PIN mode, the opposite of the keypad test below.
    AgreementPinDialog dialog(frame, card, session, 0, false);
    int result = runModal<AgreementPinDialog>(dialog, [&](AgreementPinDialog& d) {
        EXPECT_EQ(d.GetPinCtrl()->GetId(), kAgreementPinId);
        EXPECT_EQ(d.GetSubmitButton()->GetId(), kAgreementSubmitId);
        EXPECT_EQ(d.GetSubmitButton()->GetLabel(), "Create signing certificate");
        EXPECT_EQ(d.GetCancelButton()->GetId(), kAgreementCancelId);
        // Size is given in device-independent pixels, so FromDIP scales 700×450 to the display's
        // density before comparing.
        EXPECT_EQ(d.GetSize(), d.FromDIP(wxSize(700, 450)));
        typePin(d, kWrongPins[0]);
        click(d.GetSubmitButton());
        ASSERT_TRUE(waitForError(d, "PIN is incorrect: 2 attempts remaining."));
        // After a wrong PIN the field is cleared and the button keeps its label, so the user can
        // type again at once.
        EXPECT_TRUE(d.GetPinCtrl()->IsEmpty());
        EXPECT_EQ(d.GetSubmitButton()->GetLabel(), "Create signing certificate");
        screenshot(&d, "agreement_wrong_pin");
        typePin(d, kPin);
        click(d.GetSubmitButton());
        pumpUntil([&] { return !d.IsModal(); }, 20000);
    });
    ASSERT_EQ(result, wxID_OK);
    EXPECT_FALSE(dialog.failure());
    EXPECT_TRUE(accountActive(session)) << "the service recorded the signed agreement";
    auto confirm = service().lastRequest("/srvremotesign/onboarding/confirmUserData");
    const std::string body(confirm.at("body").as_string());
    // Substring checks on the raw JSON body, so field order does not matter but the exact spacing
    // `"key":"value"` does.
    EXPECT_NE(body.find(R"("pdfName":"UserAgreement.pdf")"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("uiLanguage":"en")"), std::string::npos) << body;
}

TEST_F(AgreementTest, KeypadSignsTheAgreementAtTheService) {
    // The session's own login types the PIN; the keypad script is the dialog's.
    CertPtr card = insertAlice({.pinpad = true, .pinpadScript = "wrong:300, success:1500"});
    auto session = login(card);
    const int before = pinpad::operationsInProgress();
    AgreementPinDialog dialog(frame, card, session, 0, true);
    int result = runModal<AgreementPinDialog>(dialog, [&](AgreementPinDialog& d) {
        EXPECT_EQ(text(d.GetMessageLabel()), kKeypadPrompt);
        // Exactly one keypad operation more than before, namely the agreement signature.
        EXPECT_TRUE(pumpUntil([&] { return pinpad::operationsInProgress() == before + 1; }));
        ASSERT_TRUE(waitForMessage(d, "PIN is incorrect: 2 attempts remaining."));
        screenshot(&d, "pinpad_agreement_two_left");
        d.Close();
        EXPECT_TRUE(d.IsModal());
        pumpUntil([&] { return !d.IsModal(); }, 20000);
    });
    ASSERT_EQ(result, wxID_OK);
    EXPECT_FALSE(dialog.failure());
    EXPECT_TRUE(accountActive(session));
    EXPECT_TRUE(pumpUntil([&] { return pinpad::operationsInProgress() == before; }));
}

// Each case makes one service endpoint answer with the given HTTP status and an empty JSON body.
// The dialog must end with wxID_ABORT and keep the ServerException, with that status and the
// listed detail code, in failure().
TEST_F(AgreementTest, FailuresOfTheServiceAndTheCardReachTheCaller) {
    CertPtr card = insertAlice();
    auto session = login(card);
    struct Case {
        const char* what;
        std::string faultPath;
        int status;
        int expectedResult;
        int detailCode;  // of the ServerException in failure(); 0: none expected
    } cases[] = {
        {"confirmUserData refused", "/srvremotesign/onboarding/confirmUserData", 500, wxID_ABORT,
         11},
        {"signAgreement refused", "/srvremotesign/onboarding/signAgreement", 503, wxID_ABORT, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Faults are cleared first so that only one endpoint fails per case.
        service().clearFaults();
        service().setFault({.path = c.faultPath, .status = c.status, .body = "{}"});
        AgreementPinDialog dialog(frame, card, session, 0, false);
        int result = runModal<AgreementPinDialog>(dialog, [&](AgreementPinDialog& d) {
            typePin(d, kPin);
            click(d.GetSubmitButton());
            pumpUntil([&] { return !d.IsModal(); }, 20000);
        });
        ASSERT_EQ(result, c.expectedResult);
        ASSERT_TRUE(dialog.failure());
        try {
            // An exception_ptr can only be inspected by rethrowing it. Any std::exception other
            // than ServerException counts as a failure.
            std::rethrow_exception(dialog.failure());
        } catch (const ServerException& e) {
            EXPECT_EQ(e.code(), SERVER_ERROR);
            EXPECT_EQ(e.responseStatus(), c.status);
            EXPECT_EQ(e.detailCode(), c.detailCode);
            EXPECT_FALSE(e.getMessage().empty());
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not the service's exception: " << e.what();
        }
    }
    // Cleared so that the card-removed case reaches the service normally. The only thing that goes
    // wrong there is the missing card.
    service().clearFaults();
    {
        SCOPED_TRACE("card removed before the signature");
        // The card is removed before the dialog opens. The error is shown in the dialog and leaves
        // it usable: not busy, with submit enabled. Cancel then ends it with no failure() and no
        // new signAgreement request.
        cards.remove(CardStack::kPort0, card);
        const auto signings = signAgreementCount();
        AgreementPinDialog dialog(frame, card, session, 0, false);
        int result = runModal<AgreementPinDialog>(dialog, [&](AgreementPinDialog& d) {
            typePin(d, kPin);
            click(d.GetSubmitButton());
            ASSERT_TRUE(waitForError(d, "The selected eID card was removed."));
            EXPECT_FALSE(d.IsBusy());
            EXPECT_TRUE(d.GetSubmitButton()->IsEnabled());
            screenshot(&d, "agreement_card_removed");
            click(d.GetCancelButton());
        });
        EXPECT_EQ(result, wxID_CANCEL);
        EXPECT_FALSE(dialog.failure());
        EXPECT_EQ(signAgreementCount(), signings) << "nothing was sent to be recorded";
    }
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
