// The overview and the first two steps of the wizard on the test service: what the boxes allow,
// what each step hands back, how its failures end or keep it, and the ways out.
#include <atk/atk.h>
#include <gtk/gtk.h>
#include <wx/checkbox.h>
#include <wx/hyperlink.h>
#include <wx/uiaction.h>
#include <wx/utils.h>
// (the generic control needs the base above)
#include <wx/generic/hyperlink.h>

#include <functional>
#include <memory>
#include <string>

#include "ui/onboarding/onboarding_overview_dialog.h"
#include "ui/onboarding/provide_agreement_dialog.h"
#include "ui/onboarding/verify_identity_dialog.h"
#include "ui/onboarding/wizard_parts.h"
#include "vcard/cert_cache.h"
#include "wizard_fixture.h"

namespace ovik::pcsign::gui_test {
namespace {

// Paths of the service calls that requests() counts.
constexpr char kStatusPath[] = "/srvremotesign/rsign/getAccountStatus";
constexpr char kAgreementPath[] = "/srvremotesign/onboarding/getAgreementFile";
// The colour a consent text has while its box is unticked.
const wxColour kGrey(128, 128, 128);

// Create ends the overview with OK, Cancel and the close box with Cancel, and none of the three
// reaches the service.
TEST_F(WizardTest, OverviewButtonsAndCloseBoxEndItWithoutAnyServiceCall) {
    struct Case {
        const char* name;
        int button;  // 0: the close box
        int expected;
    };
    // A button id of 0 stands for the close box, which the loop drives through Close().
    for (const Case& c :
         {Case{"create", kOverviewCreateId, wxID_OK},
          Case{"cancel", kOverviewCancelId, wxID_CANCEL}, Case{"close box", 0, wxID_CANCEL}}) {
        SCOPED_TRACE(c.name);
        service().clearFaults();
        OnboardingOverviewDialog dialog(frame, 0);
        EXPECT_EQ(dialog.GetTitle(), "scrivo");
        auto* title = byId<wxStaticText>(&dialog, kOverviewTitleId);
        ASSERT_TRUE(title);
        EXPECT_EQ(title->GetLabel(), "Create your signing certificate");
        const int result = runModal(dialog, [&] {
            screenshot(&dialog, "overview");
            if (c.button) {
                click(byId(&dialog, c.button));
            } else {
                dialog.Close();
            }
            pumpUntil([&] { return !dialog.IsModal(); });
        });
        EXPECT_EQ(result, c.expected);
        // Not even Create calls the status, agreement or means path; the overview only hands back
        // its result.
        for (const char* path : {kStatusPath, kAgreementPath, "/srvremotesign/auth/getMeans"}) {
            EXPECT_EQ(requests(path), 0) << path;
        }
    }
}

TEST_F(WizardTest, OverviewNamesTheServiceInItsTexts) {
    OnboardingOverviewDialog dialog(frame, 0);
    std::vector<wxStaticText*> texts;
    // The labels of all static texts are joined with spaces, so a phrase is found whichever
    // control holds it.
    collect(&dialog, texts);
    wxString all;
    for (wxStaticText* t : texts) {
        all += t->GetLabel() + " ";
    }
    EXPECT_NE(all.Find("You are using sign.test.example for the first time."), wxNOT_FOUND) << all;
    EXPECT_NE(all.Find("general terms and conditions of sign.test.example to allow"), wxNOT_FOUND)
        << all;
    for (const char* heading : {"Agree with the general terms and conditions",
                                "Confirm your personal info", "Sign the user agreement"}) {
        EXPECT_NE(all.Find(heading), wxNOT_FOUND) << heading;
    }
}

TEST_F(WizardTest, StepOneConfirmWaitsForTheBoxAndTheLabelTogglesIt) {
    // The session from walletLogin feeds steps(); step 1 calls the status path only after Confirm.
    auto session = walletLogin();
    ProvideAgreementDialog dialog(frame, steps(session), 0);
    auto* box = byId<wxCheckBox>(&dialog, kProvideCheckId);
    auto* label = byId<wxStaticText>(&dialog, kProvideLabelId);
    auto* confirm = byId(&dialog, kProvideConfirmId);
    ASSERT_TRUE(box && label && confirm);
    auto* bar = byId<CustomProgressBar>(&dialog, kWizardProgressId);
    ASSERT_TRUE(bar);
    // Step 1 shows the bar at one third and as step 1 of 3.
    EXPECT_NEAR(bar->value, 1.0 / 3.0, 1e-9);
    EXPECT_EQ(bar->currentStep, 1);

    const int result = runModal(dialog, [&] {
        EXPECT_FALSE(box->GetValue());
        EXPECT_FALSE(confirm->IsEnabled());
        EXPECT_EQ(label->GetForegroundColour(), kGrey);
        screenshot(&dialog, "step1_unticked");
        // A program pressing the disabled button starts nothing.
        programmaticClick(confirm);
        ASSERT_TRUE(workersDone());
        EXPECT_TRUE(dialog.IsModal());
        EXPECT_EQ(requests(kStatusPath), 0);

        // The pointer goes 5 px into the label, at half its height, so the press lands on the
        // text.
        mouseMove(label, wxPoint(5, label->GetClientSize().y / 2));
        mouseDown();
        // The box changes on the press and must not change back on the release, so one full click
        // toggles it once.
        EXPECT_TRUE(box->GetValue()) << "a press on the label ticks the box";
        mouseUp();
        EXPECT_TRUE(box->GetValue()) << "the release does not tick it back";
        EXPECT_EQ(label->GetForegroundColour(), *wxBLACK);
        EXPECT_TRUE(confirm->IsEnabled());
        screenshot(&dialog, "step1_ticked");

        // A second click on the label unticks the box, greys the text again and disables Confirm.
        mouseDown();
        mouseUp();
        EXPECT_FALSE(box->GetValue());
        EXPECT_EQ(label->GetForegroundColour(), kGrey);
        EXPECT_FALSE(confirm->IsEnabled());
        dialog.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(result, wxID_CANCEL);
    // Without a confirmed box the status path is never called, even after the cancel.
    EXPECT_EQ(requests(kStatusPath), 0);
}

// Step 1's link lines: the plain words black, the link blue, the period right after the link.
TEST_F(WizardTest, StepOneLinkLinesReadAsOneSentence) {
    auto session = walletLogin();
    ProvideAgreementDialog dialog(frame, steps(session), 0);
    // The dialog is shown and painted so the positions measured below come from a real layout.
    dialog.Show();
    waitForPaint(&dialog);
    std::vector<wxGenericHyperlinkCtrl*> links;
    collect(&dialog, links);
    ASSERT_EQ(links.size(), 2u);
    const wxString addresses[] = {
        "https://docs.test.example/docs/privacynotice?uiLanguage=en",
        "https://docs.test.example/docs/TermsAndConditions?uiLanguage=en"};
    const wxString labels[] = {"privacy statement", "terms & conditions"};
    for (std::size_t i = 0; i < links.size(); ++i) {
        wxGenericHyperlinkCtrl* link = links[i];
        SCOPED_TRACE(labels[i].utf8_string());
        EXPECT_EQ(link->GetLabel(), labels[i]);
        EXPECT_EQ(link->GetURL(), addresses[i]);
        // Normal and hover colours are the same, so the link does not change colour under the
        // pointer.
        EXPECT_EQ(link->GetNormalColour(), WizardLink());
        EXPECT_EQ(link->GetHoverColour(), WizardLink());
        EXPECT_EQ(link->GetFont().GetPointSize(), 12);
        // The line's plain words: "Read the ", the link, "."
        std::vector<wxStaticText*> words;
        // Each link sits in its own parent with exactly two static texts, the words before and
        // after it.
        collect(link->GetParent(), words);
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[0]->GetLabelText(), "Read the ");
        EXPECT_EQ(words[1]->GetLabelText(), ".");
        for (wxStaticText* word : words) {
            EXPECT_EQ(word->GetForegroundColour(), *wxBLACK) << word->GetLabelText();
            EXPECT_EQ(word->GetFont().GetPointSize(), 12);
        }
        // GetRight() is the last pixel of the link, so +1 means no gap: a link spanning x 40 to
        // 119 must put the period at 120.
        EXPECT_EQ(words[1]->GetPosition().x, link->GetRect().GetRight() + 1)
            << "a gap before the period";
        EXPECT_EQ(link->GetPosition().x, words[0]->GetRect().GetRight() + 1);
    }
    screenshot(&dialog, "step1_link_lines");
    dialog.Hide();
}

TEST_F(WizardTest, WizardLinkLineKeepsAmpersandsOfPlainText) {
    // Text inside [[ ]] becomes the link; the words around it are plain texts.
    wxPanel* line = CreateWizardLinkLine(frame, "R&D's [[notes]] & more", "https://a.example/");
    std::vector<wxStaticText*> words;
    collect(line, words);
    ASSERT_EQ(words.size(), 2u);
    // GetLabelText drops mnemonic markers, so it reads R&D's only if the line escaped each & of
    // the plain text.
    EXPECT_EQ(words[0]->GetLabelText(), "R&D's ");
    EXPECT_EQ(words[1]->GetLabelText(), " & more");
    line->Destroy();
}

// Reads the name that ATK gives the native GTK widget; a window without one yields an empty
// string.
wxString accessibleName(wxWindow* window) {
    const char* name = atk_object_get_name(
        gtk_widget_get_accessible(static_cast<GtkWidget*>(window->GetHandle())));
    return name ? wxString::FromUTF8(name) : wxString();
}

// Each new step is a new window: the keyboard starts on what the step asks of the user (not on
// the window, nor on the first link), and a screen reader announces the step, not "scrivo".
TEST_F(WizardTest, EachStepOpensWithTheFocusOnWhatItAsksAndReadsAsItsCaption) {
    auto session = walletLogin();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<PopupDialog>()> make;
        int focusId;
        const char* accessibleName;
    };
    // Each case names the control that must hold the focus and the caption a screen reader must
    // announce.
    const Case cases[] = {
        {"overview", [&] { return std::make_unique<OnboardingOverviewDialog>(frame, 0); },
         kOverviewCreateId, "Create your signing certificate"},
        {"step 1",
         [&] { return std::make_unique<ProvideAgreementDialog>(frame, steps(session), 0); },
         kProvideCheckId, "Step 1 of 3: Agree with the general terms and conditions"},
        {"step 2",
         [&] {
             return std::make_unique<VerifyIdentityDialog>(frame, "Anna Veldan", walletNumber,
                                                           steps(session), 0);
         },
         kVerifyCheckId, "Step 2 of 3: Confirm your personal info"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PopupDialog> dialog = c.make();
        wxWindow* expected = byId(dialog.get(), c.focusId);
        ASSERT_TRUE(expected);
        const int result = runModal(*dialog, [&] {
            // Waits for the focus, since it settles only after the dialog is shown; the message
            // names the focused window or "-".
            EXPECT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == expected; }))
                << "focus on "
                << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName().utf8_string() : "-");
            EXPECT_EQ(accessibleName(dialog.get()), c.accessibleName);
            screenshot(dialog.get(), std::string("focus_") + c.name);
            dialog->EndModal(wxID_CANCEL);
        });
        EXPECT_EQ(result, wxID_CANCEL);
    }
}

// The consent box has no label of its own; Space on it ticks it, as the text beside it does.
TEST_F(WizardTest, TheConsentBoxReadsAsItsTextAndSpaceTicksIt) {
    // Steps 1 and 2 share the consent box layout: its accessible name must be the text beside it,
    // and Space must tick it and enable Confirm.
    auto session = walletLogin();
    struct Case {
        const char* name;
        std::function<std::unique_ptr<PopupDialog>()> make;
        int boxId;
        int confirmId;
        const char* text;
    };
    const Case cases[] = {
        {"step 1",
         [&] { return std::make_unique<ProvideAgreementDialog>(frame, steps(session), 0); },
         kProvideCheckId, kProvideConfirmId,
         "I have read and agree with the privacy statement and terms of use."},
        {"step 2",
         [&] {
             return std::make_unique<VerifyIdentityDialog>(frame, "Anna Veldan", walletNumber,
                                                           steps(session), 0);
         },
         kVerifyCheckId, kVerifyConfirmId,
         "I have reviewed the personal information and confirm that this information is "
         "correct."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<PopupDialog> dialog = c.make();
        auto* box = byId<wxCheckBox>(dialog.get(), c.boxId);
        wxWindow* confirm = byId(dialog.get(), c.confirmId);
        ASSERT_TRUE(box && confirm);
        EXPECT_EQ(accessibleName(box), c.text);
        const int result = runModal(*dialog, [&] {
            ASSERT_TRUE(pumpUntil([&] { return wxWindow::FindFocus() == box; }));
            // Raising the dialog sends the simulated keystroke to its window, where the box
            // already has the focus.
            dialog->Raise();
            wxUIActionSimulator().Char(' ');
            EXPECT_TRUE(pumpUntil([&] { return box->GetValue() && confirm->IsEnabled(); }))
                << "Space did not tick the box";
            screenshot(dialog.get(), std::string("space_ticked_") + c.name);
            dialog->EndModal(wxID_CANCEL);
        });
        EXPECT_EQ(result, wxID_CANCEL);
    }
}

TEST_F(WizardTest, StepOneHandsBackTheAccountStatus) {
    struct Case {
        const char* name;
        bool hasAccount;
    };
    for (const Case& c : {Case{"no account yet", false}, Case{"an active account", true}}) {
        SCOPED_TRACE(c.name);
        if (c.hasAccount) {
            // Registering an account for the wallet's national number before login makes the
            // status call report it active.
            service().control("/control/account", {{"nationalNumber", walletNumber},
                                                   {"firstName", kWalletFirst},
                                                   {"lastName", kWalletLast}});
        }
        auto session = walletLogin();
        // Counted before the step, since earlier cases also called the status path.
        const int before = requests(kStatusPath);
        ProvideAgreementDialog dialog(frame, steps(session), 0);
        const int result = runModal(dialog, [&] {
            click(byId(&dialog, kProvideCheckId));
            click(byId(&dialog, kProvideConfirmId));
            pumpUntil([&] { return !dialog.IsModal(); }, 20000);
        });
        // A step that finished its work closes with kRequestedCloseResult, not OK.
        EXPECT_EQ(result, kRequestedCloseResult);
        EXPECT_EQ(dialog.isAccountActive(), c.hasAccount);
        EXPECT_EQ(dialog.fullName(), std::string(kWalletFirst) + " " + kWalletLast);
        EXPECT_EQ(dialog.nationalNumber(), walletNumber);
        EXPECT_TRUE(dialog.canSign());
        // Ticking and confirming once makes exactly one status request.
        EXPECT_EQ(requests(kStatusPath), before + 1);
    }
}

// A step's service call fails: a server error is shown with the wizard's error code, clears the
// cached sessions and ends the step; any other failure is shown and the step stays usable.
TEST_F(WizardTest, StepFailuresEndTheStepOnlyForAServerError) {
    // Each case makes one step's call fail; ends tells whether the step must close and clear the
    // cached sessions.
    struct Case {
        const char* name;
        int step;
        sim::Fault fault;
        bool refuse;  // the service refuses signing to the holder instead
        const char* textStart;
        bool ends;
    };
    // The text after the dash in each expected code matches the status the failure sends (500,
    // 503), or 200 when the service answers but refuses.
    const Case cases[] = {
        {"step 1, server error",
         1,
         {.path = kStatusPath, .status = 500, .body = R"({"en":{"text":"Service down"}})"},
         false,
         "Error code: 1114-500",
         true},
        {"step 1, connection dropped", 1, {.path = kStatusPath, .drop = true}, false, "", false},
        {"step 1, holder may not sign", 1, {}, true, "Error code: 1114-200", false},
        {"step 2, server error",
         2,
         {.path = kAgreementPath, .status = 503, .body = R"({"en":{"text":"Service down"}})"},
         false,
         "Error code: 1109-503",
         true},
        {"step 2, connection dropped", 2, {.path = kAgreementPath, .drop = true}, false, "", false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().clearFaults();
        auto session = walletLogin();
        if (c.refuse) {
            // The account exists but is refused with code R12, so the status call answers yet the
            // holder may not sign.
            service().control("/control/account", {{"nationalNumber", walletNumber}});
            service().control("/control/refuse", {{"nationalNumber", walletNumber},
                                                  {"code", "R12"},
                                                  {"descriptions", {{"en", "Account blocked"}}}});
        } else {
            service().setFault(c.fault);
        }
        // A cached session shows below whether the failure cleared the cache.
        const CertPtr cached = cacheSomeSession();
        std::unique_ptr<PopupDialog> dialog;
        int checkId = 0, confirmId = 0;
        if (c.step == 1) {
            dialog = std::make_unique<ProvideAgreementDialog>(frame, steps(session), 0);
            checkId = kProvideCheckId;
            confirmId = kProvideConfirmId;
        } else {
            dialog = std::make_unique<VerifyIdentityDialog>(frame, "Anna Veldan", walletNumber,
                                                            steps(session), 0);
            checkId = kVerifyCheckId;
            confirmId = kVerifyConfirmId;
        }
        const std::string shot = "failure" + std::to_string(n++);
        DialogScripts scripts(shot);
        auto* confirm = byId(dialog.get(), confirmId);
        const int result = runModal(*dialog, [&] {
            click(byId(dialog.get(), checkId));
            click(confirm);
            // Waits for the message box only, since a failure that keeps the step leaves it open.
            pumpUntil([&] { return !scripts.boxes().empty(); }, 30000);
            ASSERT_TRUE(workersDone());
            // A step that stays keeps the box ticked, so Confirm and the box are both usable again
            // after the worker.
            if (dialog->IsModal()) {
                EXPECT_TRUE(confirm->IsEnabled()) << "the box is still ticked";
                EXPECT_TRUE(byId(dialog.get(), checkId)->IsEnabled());
                screenshot(dialog.get(), shot + "_after");
                dialog->EndModal(4242);
            }
        });
        ASSERT_EQ(scripts.boxes().size(), 1u);
        const wxString text = scripts.boxes()[0].text;
        // With no expected start (a dropped connection), the text must not begin with one of the
        // wizard's "Error code: 11" codes.
        if (*c.textStart) {
            EXPECT_TRUE(text.StartsWith(c.textStart)) << text;
        } else {
            EXPECT_FALSE(text.StartsWith("Error code: 11")) << text;
        }
        if (c.refuse) {
            EXPECT_NE(text.Find("R12: Account blocked"), wxNOT_FOUND) << text;
        }
        // A step that ends closes itself with Cancel; one that stays is closed by the test with
        // 4242.
        EXPECT_EQ(result, c.ends ? wxID_CANCEL : 4242);
        EXPECT_EQ(sessionCached(cached), !c.ends);
        CertCache::instance().forget(cached);
    }
}

TEST_F(WizardTest, StepTwoHandsBackTheAgreementAndItsTextTogglesOnlyAnEnabledBox) {
    auto session = walletLogin();
    VerifyIdentityDialog dialog(frame, "Anna Veldan", walletNumber, steps(session), 0);
    auto* box = byId<wxCheckBox>(&dialog, kVerifyCheckId);
    auto* confirm = byId(&dialog, kVerifyConfirmId);
    std::vector<wxStaticText*> lines;
    // The consent text can span several static texts sharing kWizardConsentLineId; all of them are
    // kept so their colour can be checked together.
    for (wxStaticText* t : [&] {
             std::vector<wxStaticText*> all;
             collect(&dialog, all);
             return all;
         }()) {
        if (t->GetId() == kWizardConsentLineId) {
            lines.push_back(t);
        }
    }
    ASSERT_TRUE(box && confirm);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(byId<wxStaticText>(&dialog, kVerifyNameId)->GetLabel(), "Anna Veldan");
    EXPECT_EQ(byId<wxStaticText>(&dialog, kVerifyNumberId)->GetLabel(), wxString(walletNumber));
    EXPECT_EQ(byId<wxStaticText>(&dialog, kVerifyCaptionId)->GetLabel(),
              "Personal information to be used:");
    // Step 2 shows the bar at two thirds.
    EXPECT_NEAR(byId<CustomProgressBar>(&dialog, kWizardProgressId)->value, 2.0 / 3.0, 1e-9);

    const int result = runModal(dialog, [&] {
        screenshot(&dialog, "step2_unticked");
        wxStaticText* last = lines.back();
        // The box disabled (as while a worker runs): a release on the text changes nothing.
        box->Disable();
        click(last);
        EXPECT_FALSE(box->GetValue());
        EXPECT_FALSE(confirm->IsEnabled());
        EXPECT_EQ(last->GetForegroundColour(), kGrey);

        box->Enable();
        // Once enabled, a click on the last line of the text ticks the box, enables Confirm and
        // turns every line black.
        click(last);
        EXPECT_TRUE(box->GetValue());
        EXPECT_TRUE(confirm->IsEnabled());
        for (wxStaticText* line : lines) {
            EXPECT_EQ(line->GetForegroundColour(), *wxBLACK);
        }
        screenshot(&dialog, "step2_ticked");
        click(confirm);
        pumpUntil([&] { return !dialog.IsModal(); }, 20000);
    });
    EXPECT_EQ(result, kRequestedCloseResult);
    // Confirm downloads the agreement once, and the step hands back a document starting with the
    // PDF header.
    EXPECT_EQ(dialog.agreementDocument().rfind("%PDF", 0), 0u);
    EXPECT_EQ(requests(kAgreementPath), 1);
}

TEST_F(WizardTest, StopActivationEscapeAndTheCloseBoxCancelEachStep) {
    auto session = walletLogin();
    enum Way { Stop, Escape, CloseBox };
    // Each of the three ways is tried on both steps, six runs with one shared session.
    for (Way way : {Stop, Escape, CloseBox}) {
        for (int step : {1, 2}) {
            SCOPED_TRACE(std::string(way == Stop     ? "stop activation"
                                     : way == Escape ? "escape"
                                                     : "close box") +
                         ", step " + std::to_string(step));
            std::unique_ptr<PopupDialog> dialog;
            if (step == 1) {
                dialog = std::make_unique<ProvideAgreementDialog>(frame, steps(session), 0);
            } else {
                dialog = std::make_unique<VerifyIdentityDialog>(frame, "Anna Veldan", walletNumber,
                                                                steps(session), 0);
            }
            // Stop activation is a static text that acts on a click.
            auto* stop = byId<wxStaticText>(dialog.get(), kWizardStopId);
            ASSERT_TRUE(stop);
            EXPECT_EQ(stop->GetLabel(), "Stop activation");
            const int result = runModal(*dialog, [&] {
                if (way == Stop) {
                    click(stop);
                } else if (way == Escape) {
                    // Raising the dialog sends Escape to it and not to another window.
                    dialog->Raise();
                    wxUIActionSimulator().Char(WXK_ESCAPE);
                } else {
                    dialog->Close();
                }
                pumpUntil([&] { return !dialog->IsModal(); });
            });
            EXPECT_EQ(result, wxID_CANCEL);
        }
    }
}

}  // namespace
}  // namespace ovik::pcsign::gui_test

namespace ovik::pcsign::gui_test {
namespace {

// The window manager's close (the close button is only hidden, a hint) is refused while a step's
// service call runs; the step goes on when the answer comes.
TEST_F(WizardTest, AWorkingStepRefusesTheCloseBox) {
    auto session = walletLogin();
    for (int step : {1, 2}) {
        SCOPED_TRACE("step " + std::to_string(step));
        std::unique_ptr<PopupDialog> dialog;
        int checkId = 0;
        int confirmId = 0;
        if (step == 1) {
            // A 1.5 s delay on the step's path keeps its call running while the close is tried.
            service().setFault({.path = kStatusPath, .delayMs = 1500});
            dialog = std::make_unique<ProvideAgreementDialog>(frame, steps(session), 0);
            checkId = kProvideCheckId;
            confirmId = kProvideConfirmId;
        } else {
            service().setFault({.path = kAgreementPath, .delayMs = 1500});
            dialog = std::make_unique<VerifyIdentityDialog>(frame, "Anna Veldan", walletNumber,
                                                            steps(session), 0);
            checkId = kVerifyCheckId;
            confirmId = kVerifyConfirmId;
        }
        const int result = runModal(*dialog, [&] {
            click(byId(dialog.get(), checkId));
            click(byId(dialog.get(), confirmId));
            // A disabled Confirm shows the call is running; without that the close test below
            // would prove nothing.
            ASSERT_FALSE(byId(dialog.get(), confirmId)->IsEnabled()) << "working";
            // Close returns false when the close is vetoed, as it must be while the step works.
            EXPECT_FALSE(dialog->Close());
            // Pending events are processed so a close that came late would show before IsModal is
            // checked.
            settle();
            EXPECT_TRUE(dialog->IsModal()) << "closed while working";
            pumpUntil([&] { return !dialog->IsModal(); }, 20000);
        });
        // When the answer comes, the step finishes as usual and closes with kRequestedCloseResult.
        EXPECT_EQ(result, kRequestedCloseResult) << "the step went on";
        service().clearFaults();
    }
    // Idle again, the close box ends a step.
    ProvideAgreementDialog idle(frame, steps(session), 0);
    // With no call running, the close box cancels the step.
    const int result = runModal(idle, [&] {
        idle.Close();
        pumpUntil([&] { return !idle.IsModal(); });
    });
    EXPECT_EQ(result, wxID_CANCEL);
}

// Step 1's account check and step 2's "Download agreement" while the service takes seconds over
// every answer: the GUI thread keeps running its loop, the busy cursor shows until the answer is
// there, the close box is refused without a wait, and the step goes on once the answer came.
TEST_F(WizardTest, AWorkingStepKeepsTheGuiThreadRunningAndShowsItIsBusy) {
    constexpr int kDelayMs = 3000;
    auto session = walletLogin();
    struct Case {
        const char* name;
        const char* path;
        int checkId;
        int confirmId;
        std::function<std::unique_ptr<PopupDialog>()> make;
    } cases[] = {
        {"step 1 account check", kStatusPath, kProvideCheckId, kProvideConfirmId,
         [&]() -> std::unique_ptr<PopupDialog> {
             return std::make_unique<ProvideAgreementDialog>(frame, steps(session), 0);
         }},
        {"Download agreement", kAgreementPath, kVerifyCheckId, kVerifyConfirmId,
         [&]() -> std::unique_ptr<PopupDialog> {
             return std::make_unique<VerifyIdentityDialog>(frame, "Anna Veldan", walletNumber,
                                                           steps(session), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dialog = c.make();
        // The service delays every answer by 3 s, not just one path.
        service().configure({{"answerDelayMs", kDelayMs}});
        const int before = requests(c.path);
        // The probe is restarted just before Confirm so it measures the largest gap in event
        // handling during the call.
        StallProbe probe;
        bool busyWhileWaiting = false;
        const int result = runModal(*dialog, [&] {
            click(byId(dialog.get(), c.checkId));
            probe.restart();
            click(byId(dialog.get(), c.confirmId));
            // Waits until the service has the request, so the call is under way when busy state
            // and close are checked.
            ASSERT_TRUE(pumpUntil([&] { return requests(c.path) > before; }, 5000));
            // wxIsBusy is true while a busy cursor is set.
            busyWhileWaiting = wxIsBusy();
            EXPECT_FALSE(dialog->Close());
            EXPECT_TRUE(dialog->IsModal()) << "closed while working";
            // Ten times the delay leaves room for the delayed answer before the step must have
            // closed.
            EXPECT_TRUE(pumpUntil([&] { return !dialog->IsModal(); }, 10 * kDelayMs));
        });
        probe.settle();
        // With a 3000 ms delay, the GUI thread may go at most 600 ms without handling events.
        EXPECT_LT(probe.largestGap().count(), kDelayMs / 5) << "ms without an event loop";
        RecordProperty(std::string("largest_stall_ms_") + c.name,
                       std::to_string(probe.largestGap().count()));
        EXPECT_TRUE(busyWhileWaiting) << "no busy cursor during the call";
        // The busy cursor must be gone once the step has closed.
        EXPECT_FALSE(wxIsBusy()) << "the busy cursor outlived the call";
        EXPECT_EQ(result, kRequestedCloseResult) << "the step went on";
        service().clearFaults();
    }
}

// A step left while its service call is still under way never hears of the answer: the step kept
// after its loop ended sets nothing, and a step already destroyed is not touched.
TEST_F(WizardTest, AnAnswerArrivingAfterTheStepWasLeftIsDropped) {
    // The 1.5 s delay lets the test end the step while its call is still under way.
    service().setFault({.path = kStatusPath, .delayMs = 1500});
    auto session = walletLogin();
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "kept");
        const int before = requests(kStatusPath);
        auto dialog = std::make_unique<ProvideAgreementDialog>(frame, steps(session), 0);
        // The step's loop is ended by the test while the call runs.
        const int result = runModal(*dialog, [&] {
            click(byId(dialog.get(), kProvideCheckId));
            click(byId(dialog.get(), kProvideConfirmId));
            EXPECT_FALSE(byId(dialog.get(), kProvideConfirmId)->IsEnabled()) << "working";
            // The user cannot close a working step; the program can end its loop (its action is
            // abandoned).
            dialog->EndModal(wxID_CANCEL);
        });
        EXPECT_EQ(result, wxID_CANCEL);
        // In the destroyed case the dialog is deleted before its answer comes, so nothing may
        // touch it afterwards.
        if (destroy) {
            dialog.reset();
        }
        // The answer comes and goes.
        EXPECT_TRUE(pumpUntil([&] { return requests(kStatusPath) > before; }, 10000));
        ASSERT_TRUE(workersDone());
        if (!destroy) {
            // The kept dialog must not take the late answer: its name and national number stay
            // empty.
            EXPECT_TRUE(dialog->fullName().empty());
            EXPECT_TRUE(dialog->nationalNumber().empty());
        }
    }
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
