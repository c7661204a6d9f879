// The deactivation: the question's ways out and its bullets, the deletion checked with the
// service, the cache cleaned for the right person, the level raised, and the failures.
#include <wx/uiaction.h>

#include "account_fixture.h"
#include "config/settings.h"
#include "ui/account/account_info_dialog.h"
#include "ui/account/deactivate_account_dialog.h"
#include "ui/framework/my_button.h"
#include "ui/framework/my_msg_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

using DeactivationTest = AccountDialogTest;

TEST_F(DeactivationTest, QuestionEndsWithOkOnlyForDeactivate) {
    struct Case {
        const char* name;
        std::function<void(DeactivateAccountDialog&)> act;
        int expected;
    };
    const Case cases[] = {
        {"keep", [](DeactivateAccountDialog& d) { click(byId(&d, kDeactivateKeepId)); },
         wxID_CANCEL},
        {"escape",
         [](DeactivateAccountDialog& d) {
             // The simulated key goes to whichever window has focus, so the dialog is raised and
             // events are pumped first; the second settle lets the Escape be handled before the
             // loop checks whether the dialog is still modal.
             d.Raise();
             settle();
             wxUIActionSimulator().Char(WXK_ESCAPE);
             settle();
         },
         wxID_CANCEL},
        {"close_box", [](DeactivateAccountDialog& d) { d.Close(); }, wxID_CANCEL},
        {"deactivate", [](DeactivateAccountDialog& d) { click(byId(&d, kDeactivateConfirmId)); },
         wxID_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own dialog because a dialog's modal run ends once and its result
        // cannot be reset.
        DeactivateAccountDialog dialog(frame, 0);
        // The action runs while the dialog is modal, and pumpUntil keeps events flowing until it
        // leaves its modal loop, so result is the code the dialog ended with.
        const int result = runModal(dialog, [&] {
            c.act(dialog);
            pumpUntil([&] { return !dialog.IsModal(); });
        });
        EXPECT_EQ(result, c.expected);
    }
}

// Each bullet's first line carries the bullet sign; its further lines sit 16 DIP further in.
TEST_F(DeactivationTest, BulletsMarkTheFirstLineAndIndentTheOthers) {
    DeactivateAccountDialog dialog(frame, 0);
    runModal(dialog, [&] {
        EXPECT_EQ(dialog.GetTitle(), "scrivo");
        // Sizes are given in DIP and scaled with FromDIP, so the checks hold at any display scale.
        EXPECT_EQ(dialog.GetSize(), dialog.FromDIP(wxSize(780, 510)));
        auto* keep = byId<my_wxButton>(&dialog, kDeactivateKeepId);
        auto* confirm = byId<my_wxButton>(&dialog, kDeactivateConfirmId);
        ASSERT_TRUE(keep && confirm);
        EXPECT_EQ(keep->GetKind(), Secondary);
        EXPECT_EQ(confirm->GetKind(), Danger);
        EXPECT_GE(keep->GetSize().x, dialog.FromDIP(240));
        EXPECT_GE(confirm->GetSize().y, dialog.FromDIP(44));
        // Nothing cut off at 780 x 510.
        expectNothingCut(&dialog);
        // The client area is built from the dialog's screen position and client size, so
        // containing the confirm button's screen rectangle means the button is fully visible.
        const wxRect client(dialog.GetScreenPosition(), dialog.GetClientSize());
        EXPECT_TRUE(client.Contains(wxRect(confirm->GetScreenPosition(), confirm->GetSize())));

        std::vector<wxStaticText*> lines;
        // All static texts under the parent of the means element are gathered, so the bullet lines
        // and their wrapped continuation lines are searched together in one list.
        collect(byId(&dialog, kDeactivateMeansId)->GetParent(), lines);
        // The bullet is U+2022 followed by one space; its length is stripped from a label before
        // comparing it to the expected text.
        const wxString bullet = wxString(wxUniChar(0x2022)) + " ";
        const wxString texts[] = {
            "You can no longer use this account and signing certificate for signing.",
            "Your user account will be deactivated and archived. It is not possible to reactivate "
            "this account.",
            "Your personal data and logs will be archived."};
        int wrapped = 0;
        for (const wxString& text : texts) {
            SCOPED_TRACE(text.utf8_string());
            // A first line is the label that starts with the bullet and whose remainder is a
            // prefix of the expected sentence, so a sentence is found even when wrapping split it.
            auto first = std::find_if(lines.begin(), lines.end(), [&](wxStaticText* l) {
                return l->GetLabel().StartsWith(bullet) &&
                       text.StartsWith(l->GetLabel().Mid(bullet.length()));
            });
            ASSERT_NE(first, lines.end());
            wxString joined = (*first)->GetLabel().Mid(bullet.length());
            // Following labels are appended, each after one space, until joined is as long as the
            // sentence; for example "Your user account will be deactivated and" plus " archived.
            // It is not..." rebuilds the second bullet. Each continuation must have no bullet, sit
            // exactly 16 DIP right of the first line and lie below it.
            for (auto it = first + 1; it != lines.end() && joined.length() < text.length(); ++it) {
                EXPECT_FALSE((*it)->GetLabel().StartsWith(bullet));
                EXPECT_EQ((*it)->GetScreenPosition().x - (*first)->GetScreenPosition().x,
                          dialog.FromDIP(16));
                EXPECT_GT((*it)->GetScreenPosition().y, (*first)->GetScreenPosition().y);
                joined += " " + (*it)->GetLabel();
                ++wrapped;
            }
            // Equality shows no word was lost or repeated across the wrapped lines.
            EXPECT_EQ(joined, text);
        }
        // Without at least one wrapped line the indentation checks above would never run.
        EXPECT_GT(wrapped, 0) << "no bullet long enough to wrap";
        screenshot(&dialog, "deactivate_question");
    });
}

// Deactivation end to end: the service deletes the account, the cache forgets the person by the
// right number, the level goes to High, the confirmation names the service and the dialog ends OK.
TEST_F(DeactivationTest, DeactivationDeletesForgetsRaisesTheLevelAndConfirms) {
    // The card's number first (a card always has one), then the certificate's, then the
    // account's.
    struct Case {
        const char* name;
        bool card;         // an eID identity with the holder's number
        bool certificate;  // a signing certificate shown
        // Goes into the request as the account's own number; the first two cases use numbers that
        // differ from the holder's, so forgetting them would fail the check on the cache.
        std::string accountNumber;
    };
    const Case cases[] = {
        {"card_number", true, true, "55000009991"},
        {"certificate_number", false, true, "55000009992"},
        {"account_number", false, false, "55000003101"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture is shared across the loop, so the cache record and the security level are
        // reset to Substantial before each case.
        forgotten->clear();
        Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::Substantial);
        const Holder holder{"55000003101", "Oskar", "Brenner"};
        const SessionPtr session = login(holder);
        createAccount(holder);
        ASSERT_TRUE(accountActive(session));
        const CertPtr card = c.card ? identityCard(holder) : nullptr;
        AccountInfoRequest r =
            request(holder, session, card, c.certificate ? signingCertificate(session) : nullptr);
        r.accountNationalNumber = c.accountNumber;
        AccountInfoDialog dialog(frame, r, 0);
        std::vector<wxString> messages;
        int questions = 0;
        const int result = runModal(dialog, [&] {
            // Every modal dialog opened during the run is answered here: the question is
            // confirmed, and any other dialog is taken as the confirmation, which must be a child
            // of the account dialog.
            ModalAnswerer answers([&](wxDialog* d) {
                if (dynamic_cast<DeactivateAccountDialog*>(d)) {
                    ++questions;
                    return int(wxID_OK);
                }
                EXPECT_EQ(d->GetParent(), &dialog);
                messages.push_back(messageOf(d));
                shoot(d, std::string("deactivated_") + c.name);
                return int(wxID_OK);
            });
            click(byId(&dialog, kAccountDeactivateId));
            // The deletion goes to the service, so up to 20000 ms is allowed for the dialog to
            // close.
            pumpUntil([&] { return !dialog.IsModal(); }, 20000);
        });
        EXPECT_EQ(result, wxID_OK);
        EXPECT_EQ(questions, 1);
        EXPECT_FALSE(accountActive(session));
        // In all three cases the forgotten number is 55000003101, the holder's: from the card in
        // the first case, from the certificate in the second, and from the account in the third,
        // where it equals the holder's number.
        EXPECT_EQ(*forgotten, std::vector<std::string>{holder.nationalNumber});
        EXPECT_TRUE(Settings::get().isHighSecurityLevel());
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0],
                  "We have deactivated your account.\n\nYour account and associated data have "
                  "been successfully deactivated. If you would like to use sign.test.example "
                  "again, you need to create a new account.");
    }
}

// Kept, refused or contradicted by the service: nothing is forgotten and the dialog stays.
TEST_F(DeactivationTest, KeptOrFailedDeactivationChangesNothingHere) {
    struct Case {
        const char* name;
        int answer;  // of the question
        sim::Fault fault;
        wxString error;  // empty: no error dialog
        bool stillActive;
    };
    // "still_active" makes deleteAccount answer 200 with an empty body while the account remains
    // active, and "deletion_refused" makes it answer 500; "kept" declines the question and sets no
    // fault.
    const Case cases[] = {
        {"kept", wxID_CANCEL, {}, "", true},
        {"still_active",
         wxID_OK,
         {.path = "/srvremotesign/rsign/deleteAccount", .status = 200, .body = ""},
         "The account appears to remain active after deactivation",
         true},
        {"deletion_refused",
         wxID_OK,
         {.path = "/srvremotesign/rsign/deleteAccount", .status = 500},
         "Error code: 1415-500",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        forgotten->clear();
        // Faults are cleared at the start and again after the run, so a fault from one case never
        // reaches the next.
        service().clearFaults();
        Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::Substantial);
        const Holder holder{"55000003201", "Wanda", "Keller"};
        const SessionPtr session = login(holder);
        createAccount(holder);
        // An empty path marks the case without a fault.
        if (!c.fault.path.empty()) {
            service().setFault(c.fault);
        }
        AccountInfoDialog dialog(frame, request(holder, session, identityCard(holder), nullptr), 0);
        std::vector<wxString> errors;
        runModal(dialog, [&] {
            ModalAnswerer answers([&](wxDialog* d) {
                if (dynamic_cast<DeactivateAccountDialog*>(d)) {
                    return c.answer;
                }
                // Error dialogs have no parent, unlike the confirmation in the success test, which
                // belongs to the account dialog.
                EXPECT_EQ(d->GetParent(), nullptr);
                errors.push_back(messageOf(d));
                shoot(d, std::string("deactivation_") + c.name);
                return int(wxID_OK);
            });
            click(byId(&dialog, kAccountDeactivateId));
            // The wait is only needed when an error is expected; in the kept case nothing appears.
            if (!c.error.empty()) {
                ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }, 20000));
            }
            // Workers must have finished before the dialog's busy flag and button state are
            // checked, otherwise those checks could see a run still in progress.
            ASSERT_TRUE(workersDone());
            EXPECT_TRUE(dialog.IsModal());
            EXPECT_FALSE(dialog.IsBusy());
            EXPECT_TRUE(byId(&dialog, kAccountDeactivateId)->IsEnabled());
        });
        service().clearFaults();
        EXPECT_EQ(accountActive(session), c.stillActive);
        EXPECT_TRUE(forgotten->empty());
        EXPECT_FALSE(Settings::get().isHighSecurityLevel());
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty());
            // A count of zero shows that declining the question never sent a delete request.
            EXPECT_EQ(service().lastRequest("/srvremotesign/rsign/deleteAccount").at("count"), 0);
        } else {
            ASSERT_EQ(errors.size(), 1u);
            // Only a substring is required, and the full message is printed if it is missing.
            EXPECT_NE(errors[0].Find(c.error), wxNOT_FOUND) << errors[0].utf8_string();
        }
    }
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
