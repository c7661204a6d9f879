// The PIN dialogs with a typed PIN: the rule, the wrong-PIN messages as the card counts down, the
// countdown, Escape and closing while the card signs, and the signature itself.
#include <atk/atk.h>
#include <gtk/gtk.h>

#include "card/card_mgr.h"
#include "pin_fixture.h"
#include "tests/unit/card/pkcs11_support.h"
#include "ui/pin/agreement_pin_dialog.h"
#include "ui/pin/login_pin_dialog.h"
#include "ui/pin/sign_pin_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

// A 32-byte challenge that each signing test later checks against Alice's key with
// verifySignature.
const std::string kChallenge(32, '\x42');

// The wrong-PIN texts are compared after text() has undone the wrapping, so they must match the
// dialogs word for word.
const wxString kTwoLeft = "PIN is incorrect: 2 attempts remaining.";
const wxString kOneLeft =
    "PIN is incorrect: final attempt. The next invalid attempt will cause your eID card to be "
    "blocked.";
// The sign dialog shows this lock message; the login dialog shows kLoginLocked instead.
const wxString kCardLocked =
    "Your eID card is locked. Please go the municipality with your PUK code to unlock it.";
const wxString kLoginLocked = "The PIN is locked. Please unblock your eID PIN.";

// Gives these tests their own fixture name on top of PinDialogTest.
class PinEntryTest : public PinDialogTest {};

TEST_F(PinEntryTest, LoginDialogShowsHolderAndCountdownAndAcceptsFourToTwelveDigits) {
    // No card is given, so nothing is ever signed here. The padded holder "  Alice Specimen
    // (Authentication) " must appear in the header as just "(Alice Specimen)".
    LoginPINDialog dialog(frame, 0, kChallenge, nullptr, kPinContextLogin,
                          "  Alice Specimen (Authentication) ", false);
    int result = runModal<LoginPINDialog>(dialog, [&](LoginPINDialog& d) {
        EXPECT_EQ(d.FindWindow(kLoginHeaderId)->GetLabel(),
                  "Login authentication (Alice Specimen)");
        EXPECT_EQ(d.GetSubmitButton()->GetId(), kLoginSubmitId);
        EXPECT_EQ(d.GetSubmitButton()->GetLabel(), "Log in");
        EXPECT_EQ(d.GetCancelButton()->GetId(), kLoginCancelId);
        EXPECT_EQ(d.GetCancelButton()->GetLabel(), "Cancel");
        EXPECT_EQ(d.GetCancelButton()->GetKind(), Secondary);
        EXPECT_EQ(d.GetPinCtrl()->GetId(), kLoginPinId);
        EXPECT_TRUE(d.GetPinCtrl()->HasFlag(wxTE_PASSWORD));
        // Shows "01:00" because SetUp restored the default one-minute countdown.
        EXPECT_EQ(d.GetCountdownLabel()->GetLabel(), "01:00");
        EXPECT_EQ(d.GetCountdownLabel()->GetForegroundColour(), wxColour(15, 108, 189));
        EXPECT_EQ(d.GetFormatHint()->GetLabel(), "Format: Between 4 and 12 digits");
        EXPECT_EQ(d.GetFormatHint()->GetForegroundColour(), wxColour(120, 120, 120));
        EXPECT_EQ(d.GetErrorLabel()->GetForegroundColour(), wxColour(200, 0, 0));
        EXPECT_FALSE(d.GetErrorLabel()->IsShown());
        EXPECT_FALSE(d.GetMessageLabel()->IsShown());
        EXPECT_FALSE(d.GetBusyPanel()->IsShown());
        EXPECT_FALSE(d.GetSubmitButton()->IsEnabled());
        EXPECT_EQ(d.GetSize(), d.FromDIP(wxSize(800, 500)));
        screenshot(&d, "login_idle");

        // Only 4 to 12 digits enable the submit button. Three digits or thirteen are refused, as
        // is a letter, while "0000" is accepted.
        struct Case {
            const char* typed;
            bool enabled;
        } cases[] = {{"123", false},           {"1234", true},  {"123456789012", true},
                     {"1234567890123", false}, {"12a4", false}, {"0000", true}};
        for (const Case& c : cases) {
            typePin(d, c.typed);
            EXPECT_EQ(d.GetSubmitButton()->IsEnabled(), c.enabled) << c.typed;
        }
        // A three-digit PIN is typed again so that Enter is pressed with a PIN that breaks the
        // rule.
        typePin(d, "123");
        screenshot(&d, "login_rule_three_digits");
        // Enter with a PIN that breaks the rule does nothing.
        wxUIActionSimulator().Char(WXK_RETURN);
        settle();
        EXPECT_FALSE(d.IsBusy());
        EXPECT_TRUE(d.IsModal());
        // In the idle state, Escape cancels the login dialog and ends the script.
        pressEscape(d);
    });
    EXPECT_EQ(result, wxID_CANCEL) << "Escape in an idle login dialog cancels it";
}

TEST_F(PinEntryTest, LoginWrongPinCountsDownToTheLockAsTheCardDoes) {
    // The card starts with three attempts, so three wrong PINs lock it. After that, even the right
    // PIN gets the locked message.
    CertPtr card = insertAlice({.attempts = 3});
    LoginPINDialog dialog(frame, 0, kChallenge, card, kPinContextLogin, "Alice Specimen", false);
    int result = runModal<LoginPINDialog>(dialog, [&](LoginPINDialog& d) {
        struct Step {
            const char* pin;
            const wxString& message;
            bool fieldCleared;
            const char* shot;
        } steps[] = {
            {kWrongPins[0], kTwoLeft, true, "login_wrong_two_left"},
            {kWrongPins[1], kOneLeft, true, "login_wrong_final_attempt"},
            {kWrongPins[2], kLoginLocked, false, "login_locked"},
            {kPin, kLoginLocked, false, "login_locked_right_pin"},  // blocked for good now
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.shot);
            // Let the countdown run a little, to see it start again after the attempt.
            ASSERT_TRUE(pumpUntil([&] { return d.GetRemainingSeconds() <= 58; }, 5000));
            typePin(d, s.pin);
            click(d.GetSubmitButton());
            ASSERT_TRUE(waitForError(d, s.message));
            EXPECT_FALSE(d.IsBusy());
            EXPECT_GE(d.GetRemainingSeconds(), 59) << "countdown restarted";
            EXPECT_TRUE(d.IsCountdownRunning());
            EXPECT_TRUE(d.GetPinCtrl()->IsEnabled());
            // The field is only checked for clearing after wrong PINs that leave attempts; the
            // locked steps skip this check.
            if (s.fieldCleared) {
                EXPECT_TRUE(d.GetPinCtrl()->IsEmpty());
                EXPECT_FALSE(d.GetSubmitButton()->IsEnabled());
            }
            EXPECT_EQ(d.GetSubmitButton()->GetLabel(), "Log in");
            screenshot(&d, s.shot);
        }
        // Cancelling after the lock leaves the dialog with no signature.
        click(d.GetCancelButton());
    });
    EXPECT_EQ(result, wxID_CANCEL);
    EXPECT_TRUE(dialog.signature().empty());
}

TEST_F(PinEntryTest, RightPinSignsWithTheCard) {
    CertPtr card = insertAlice();
    {
        LoginPINDialog dialog(frame, 0, kChallenge, card, kPinContextLogin, "", false);
        int result = runModal<LoginPINDialog>(dialog, [&](LoginPINDialog& d) {
            // With an empty holder name, the header has no parenthesised part.
            EXPECT_EQ(d.FindWindow(kLoginHeaderId)->GetLabel(), "Login authentication");
            typePin(d, kPin);
            click(d.GetSubmitButton());
            // The wait's result is ignored; the modal result checked afterwards decides the
            // outcome, and runModal reports a dialog left open.
            pumpUntil([&] { return !d.IsModal(); }, 15000);
        });
        ASSERT_EQ(result, wxID_OK);
        EXPECT_TRUE(testing::verifySignature(cards.alice().key, kChallenge, dialog.signature()));
    }
    {
        SignPINDialog dialog(frame, 0, kChallenge, card, false);
        int result = runModal<SignPINDialog>(dialog, [&](SignPINDialog& d) {
            EXPECT_EQ(d.FindWindow(kSignNameId)->GetLabel(), "Alice Specimen");
            ASSERT_FALSE(card->nationalNumber.empty());
            EXPECT_EQ(d.FindWindow(kSignNationalNumberId)->GetLabel(),
                      "National number: " + wxString::FromUTF8(card->nationalNumber));
            EXPECT_EQ(d.GetPinCtrl()->GetId(), kSignPinId);
            EXPECT_EQ(d.GetSubmitButton()->GetId(), kSignSubmitId);
            EXPECT_EQ(d.GetSubmitButton()->GetLabel(), "Sign");
            // The sign dialog has no Cancel button, and its fixed size is taller than the login
            // dialog's.
            EXPECT_EQ(d.GetCancelButton(), nullptr);
            EXPECT_EQ(d.GetSize(), d.FromDIP(wxSize(800, 700)));
            typePin(d, kPin);
            screenshot(&d, "sign_typed");
            wxUIActionSimulator().Char(WXK_RETURN);  // Enter in the field submits too
            pumpUntil([&] { return !d.IsModal(); }, 15000);
        });
        ASSERT_EQ(result, wxID_OK);
        EXPECT_TRUE(testing::verifySignature(cards.alice().key, kChallenge, dialog.signature()));
    }
}

TEST_F(PinEntryTest, SignDialogShowsItsOwnLockedMessageAndNotAvailableNames) {
    // With a single attempt, one wrong PIN locks the card, and the sign dialog shows its own
    // wording for the lock.
    CertPtr card = insertAlice({.attempts = 1});
    SignPINDialog dialog(frame, 0, kChallenge, card, false);
    int result = runModal<SignPINDialog>(dialog, [&](SignPINDialog& d) {
        typePin(d, kWrongPins[0]);
        click(d.GetSubmitButton());
        ASSERT_TRUE(waitForError(d, kCardLocked));
        screenshot(&d, "sign_locked");
        d.Close();
    });
    EXPECT_EQ(result, wxID_CANCEL);

    // This dialog is never shown; its labels alone show "N/A" when no card is given.
    SignPINDialog empty(frame, 0, kChallenge, nullptr, false);
    EXPECT_EQ(empty.FindWindow(kSignNameId)->GetLabel(), "N/A");
    EXPECT_EQ(empty.FindWindow(kSignNationalNumberId)->GetLabel(), "National number: N/A");
}

TEST_F(PinEntryTest, EmptyChallengeShowsMissingParametersAndStaysUsable) {
    CertPtr card = insertAlice();
    // An empty challenge must be refused before the card is touched, which the trace check below
    // confirms: no line starts with C_Login.
    LoginPINDialog dialog(frame, 0, std::string(), card, kPinContextLogin, "", false);
    int result = runModal<LoginPINDialog>(dialog, [&](LoginPINDialog& d) {
        typePin(d, kPin);
        click(d.GetSubmitButton());
        ASSERT_TRUE(waitForError(d, "Signing parameters are missing. Cannot continue."));
        EXPECT_FALSE(d.IsBusy());
        EXPECT_TRUE(d.GetSubmitButton()->IsEnabled());
        EXPECT_EQ(d.GetSubmitButton()->GetLabel(), "Log in");
        EXPECT_TRUE(d.GetPinCtrl()->IsEnabled());
        EXPECT_TRUE(d.GetCancelButton()->IsEnabled());
        screenshot(&d, "login_missing_parameters");
        click(d.GetCancelButton());
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // One copy of the trace: iterators of two separate copies do not form a range.
    const auto trace = cards.trace();
    EXPECT_TRUE(std::none_of(trace.begin(), trace.end(), [](const std::string& l) {
        return l.rfind("C_Login", 0) == 0;
    })) << "no card login was tried";
}

TEST_F(PinEntryTest, ACardErrorSaysWhatTheUserCanDo) {
    // The slot's extra setting makes the emulated C_Sign fail, so the error shown must come from
    // the dialog's handling of a card failure.
    CertPtr card = insertAlice({.extra = "fail = C_Sign 0x30"});
    SignPINDialog dialog(frame, 0, kChallenge, card, false);
    int result = runModal<SignPINDialog>(dialog, [&](SignPINDialog& d) {
        typePin(d, kPin);
        click(d.GetSubmitButton());
        ASSERT_TRUE(waitForError(d, "Card error. Please remove your card and insert it again."));
        EXPECT_FALSE(d.IsBusy());
        screenshot(&d, "sign_card_error");
        d.Close();
    });
    EXPECT_EQ(result, wxID_CANCEL);
}

// Each PIN dialog opens with the keyboard in its PIN field, which a screen reader reads by the
// label above it; idle, Escape ends the login dialog, and the close box every one.
TEST_F(PinEntryTest, EachDialogOpensInItsNamedPinFieldAndEscapeOrCloseEndsIt) {
    // The agreement dialog needs a session, but no PIN is ever submitted here, so the session
    // never reaches the service.
    auto session = std::make_shared<const AuthSession>("unused", 0);
    struct Case {
        const char* what;
        std::function<PinDialogBase*()> make;
        bool escapeCancels;
    } cases[] = {
        {"login",
         [&] {
             return new LoginPINDialog(frame, 0, kChallenge, nullptr, kPinContextLogin, "", false);
         },
         true},
        {"sign", [&] { return new SignPINDialog(frame, 0, kChallenge, nullptr, false); }, false},
        {"agreement", [&] { return new AgreementPinDialog(frame, nullptr, session, 0, false); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<PinDialogBase> dialog(c.make());
        // Reads the accessible name that GTK's ATK layer gives the native PIN widget.
        const char* name = atk_object_get_name(
            gtk_widget_get_accessible(static_cast<GtkWidget*>(dialog->GetPinCtrl()->GetHandle())));
        EXPECT_STREQ(name, "eID PIN");
        // Only the login dialog ends on Escape; the other two are closed with Close. Every case
        // must end with wxID_CANCEL.
        int result = runModal<PinDialogBase>(*dialog, [&](PinDialogBase& d) {
            EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == d.GetPinCtrl(); }))
                << "opened without the focus in the PIN field";
            pressEscape(d);
            EXPECT_EQ(d.IsModal(), !c.escapeCancels);
            if (d.IsModal()) {
                d.Close();  // the title bar's close box
            }
        });
        EXPECT_EQ(result, wxID_CANCEL);
    }
}

TEST_F(PinEntryTest, WhileTheCardSignsEscapeIsIgnoredAndCloseIsRefusedExceptWhenSigning) {
    // The second card is inserted so that its held PIN-pad login keeps every other signature
    // waiting.
    CertPtr card = insertAlice({}, true);
    // The session is obtained before the lock is held, because login signs with the card too.
    auto session = login(card);
    {
        SCOPED_TRACE("login: refuses, then signs");
        holdSigningLock();
        LoginPINDialog dialog(frame, 0, kChallenge, card, kPinContextLogin, "", false);
        int result = runModal<LoginPINDialog>(dialog, [&](LoginPINDialog& d) {
            typePin(d, kPin);
            click(d.GetSubmitButton());
            ASSERT_TRUE(pumpUntil([&] { return d.IsBusy(); }));
            EXPECT_EQ(d.GetSubmitButton()->GetLabel(), "Authenticating...");
            EXPECT_FALSE(d.GetSubmitButton()->IsEnabled());
            EXPECT_FALSE(d.GetCancelButton()->IsEnabled());
            EXPECT_FALSE(d.GetPinCtrl()->IsEnabled());
            EXPECT_FALSE(d.IsCountdownRunning());
            screenshot(&d, "login_busy");
            // Both Escape and Close are tried while busy; the dialog must still be modal and busy
            // afterwards.
            pressEscape(d);
            d.Close();
            settle();
            EXPECT_TRUE(d.IsModal());
            EXPECT_TRUE(d.IsBusy());
            // Releasing the lock lets the pending signature finish, which ends the dialog with
            // wxID_OK.
            releaseSigningLock();
            pumpUntil([&] { return !d.IsModal(); }, 15000);
        });
        EXPECT_EQ(result, wxID_OK);
        EXPECT_TRUE(testing::verifySignature(cards.alice().key, kChallenge, dialog.signature()));
    }
    {
        SCOPED_TRACE("agreement: refuses, then signs the agreement");
        // releaseSigningLock pulled the second card, so it is inserted again before the lock is
        // held once more.
        bobCard = cards.insert(CardStack::kPort1, cards.bob());
        holdSigningLock();
        AgreementPinDialog dialog(frame, card, session, 0, false);
        int result = runModal<AgreementPinDialog>(dialog, [&](AgreementPinDialog& d) {
            typePin(d, kPin);
            click(d.GetSubmitButton());
            ASSERT_TRUE(pumpUntil([&] { return d.IsBusy(); }));
            EXPECT_EQ(d.GetSubmitButton()->GetLabel(), "Processing...");
            screenshot(&d, "agreement_busy");
            pressEscape(d);
            d.Close();
            settle();
            EXPECT_TRUE(d.IsModal());
            releaseSigningLock();
            pumpUntil([&] { return !d.IsModal(); }, 15000);
        });
        EXPECT_EQ(result, wxID_OK);
        EXPECT_FALSE(dialog.failure());
    }
    {
        SCOPED_TRACE("sign: closes at once; the late signature goes nowhere");
        bobCard = cards.insert(CardStack::kPort1, cards.bob());
        holdSigningLock();
        // The trace's current length marks where lines from this block begin.
        const std::size_t loginsBefore = cards.trace().size();
        // The dialog is held by a unique_ptr so it can be freed while its worker still waits for
        // the card.
        auto dialog = std::make_unique<SignPINDialog>(frame, 0, kChallenge, card, false);
        int result = runModal<SignPINDialog>(*dialog, [&](SignPINDialog& d) {
            typePin(d, kPin);
            click(d.GetSubmitButton());
            ASSERT_TRUE(pumpUntil([&] { return d.IsBusy(); }));
            EXPECT_TRUE(d.GetBusyLabel()->IsShown());
            EXPECT_EQ(d.GetBusyLabel()->GetLabel(), "Signing... please wait");
            EXPECT_EQ(d.GetSubmitButton()->GetLabel(), "Sign");
            screenshot(&d, "sign_busy");
            pressEscape(d);
            EXPECT_TRUE(d.IsModal()) << "Escape does not close it";
            d.Close();
        });
        // Unlike the login and agreement dialogs, the sign dialog accepts Close while busy and
        // ends with wxID_CANCEL.
        EXPECT_EQ(result, wxID_CANCEL);
        dialog.reset();  // freed while its worker waits for the card
        // Releasing the lock now lets the worker sign after its dialog is gone.
        releaseSigningLock();
        // The worker signs and posts its result to the freed dialog: it must be dropped.
        ASSERT_TRUE(pumpUntil(
            [&] {
                auto lines = cards.trace();
                for (std::size_t i = loginsBefore; i < lines.size(); ++i) {
                    // A line starting with "C_Sign 1 " after the marked position shows that the
                    // late signature actually happened.
                    if (lines[i].rfind("C_Sign 1 ", 0) == 0) {
                        return true;
                    }
                }
                return false;
            },
            15000));
        // workersDone() must hold once that signature has been seen.
        ASSERT_TRUE(workersDone());
    }
}

TEST_F(PinEntryTest, CountdownEndsEveryPinEntryDialogWithAbort) {
    // Two-second countdown: each dialog must show "00:02", then "00:01", and then end itself with
    // wxID_ABORT.
    PinTimeoutDialog::SetCountdownSeconds(2);
    auto session = std::make_shared<const AuthSession>("unused", 0);
    // Each made right before it is shown: the countdown starts with the dialog.
    std::function<std::unique_ptr<PinDialogBase>()> makers[] = {
        [&] {
            return std::make_unique<LoginPINDialog>(frame, 0, kChallenge, nullptr, kPinContextLogin,
                                                    "", false);
        },
        [&] { return std::make_unique<SignPINDialog>(frame, 0, kChallenge, nullptr, false); },
        [&] { return std::make_unique<AgreementPinDialog>(frame, nullptr, session, 0, false); },
    };
    for (auto& make : makers) {
        auto dialog = make();
        int result = runModal<PinDialogBase>(*dialog, [&](PinDialogBase& d) {
            EXPECT_EQ(d.GetCountdownLabel()->GetLabel(), "00:02");
            ASSERT_TRUE(pumpUntil([&] { return d.GetCountdownLabel()->GetLabel() == "00:01"; }));
            // If the dialog never ends by itself, runModal's left-open check fails the test and
            // ends it with kLeftOpen.
            pumpUntil([&] { return !d.IsModal(); }, 10000);
        });
        EXPECT_EQ(result, wxID_ABORT);
        EXPECT_TRUE(dialog->IsTimedOut());
    }
    // Without the test's setting the countdown is a minute.
    PinTimeoutDialog::SetCountdownSeconds(0);
    LoginPINDialog fresh(frame, 0, kChallenge, nullptr, kPinContextLogin, "", false);
    EXPECT_EQ(fresh.GetRemainingSeconds(), 60);
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
