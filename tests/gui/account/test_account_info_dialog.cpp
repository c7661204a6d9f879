// The account dialog: what each kind of user sees, the certificate retrieved in place, its
// failures, closing while a worker runs, and the signed agreement saved through the file dialog.
#include <atk/atk.h>
#include <gtk/gtk.h>
#include <wx/msgdlg.h>

#include <openssl/asn1.h>

#include <functional>
#include <future>
#include <stdexcept>

#include "account_fixture.h"
#include "core/errors.h"
#include "tests/support/temp_dir.h"
#include "ui/account/account_info_dialog.h"
#include "ui/account/deactivate_account_dialog.h"
#include "ui/framework/my_button.h"
#include "ui/framework/my_msg_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

// A missing window gives the "<missing>" label, so the test fails with a readable difference
// instead of dereferencing null.
wxString textOf(wxWindow* dialog, int id) {
    wxWindow* t = wxWindow::FindWindowById(id, dialog);
    return t ? t->GetLabel() : wxString("<missing>");
}

using AccountInfoTest = AccountDialogTest;

// Who the user is decides the certificate section and the national number shown.
TEST_F(AccountInfoTest, SectionsFollowTheMeansTheCertificateAndTheKnownNumbers) {
    const Holder holder{"55000002101", "Mira", "Ostrand"};
    const SessionPtr session = login(holder);
    // The account is created after the login, from the same holder whose session the request
    // carries.
    createAccount(holder);
    const CertPtr signing = signingCertificate(session);
    testing::CertSpec expired;
    expired.subject = {{"CN", "Mira Ostrand"},
                       {"serialNumber", holder.nationalNumber, MBSTRING_UTF8}};
    // The certificate's validity starts an hour before and ends with an explicit notAfter of 0.
    expired.notBefore = -3600;
    expired.notAfter = 0;
    expired.explicitNotAfter = true;
    const CertPtr noExpiry = OvikCertificate::create(testing::makeCert(expired).der);
    // The eid_with_certificate_without_expiry case relies on this zero to show "N/A". If the
    // parsed certificate gave any other value, that case would test something else.
    ASSERT_EQ(noExpiry->notAfter, 0);

    struct Case {
        const char* name;
        CertPtr identity;
        CertPtr certificate;
        std::string accountNumber;
        wxString shownNumber;
        bool retrieveButton;
        // An empty expiry is never compared, because the expiry is checked only when means is not
        // empty.
        wxString means;  // empty: no certificate panel
        wxString expiry;
    };
    // In these cases the retrieve button appears only with an identity card and no certificate.
    // The means text follows whether an identity card was given. The number shown is the card's
    // whenever a card is present, and the account's otherwise.
    const Case cases[] = {
        {"wallet_without_certificate", nullptr, nullptr, holder.nationalNumber, "55000002101",
         false, "", ""},
        {"eid_without_certificate", identityCard(holder), nullptr, holder.nationalNumber,
         "55000002101", true, "", ""},
        {"wallet_with_certificate", nullptr, signing, holder.nationalNumber, "55000002101", false,
         "Created with Walleto", wxString::FromUTF8(signing->expiryText())},
        {"eid_with_certificate_without_expiry", identityCard(holder), noExpiry,
         holder.nationalNumber, "55000002101", false, "Created with eID", "N/A"},
        // The card's number wins over the account's (a card always has one); without either
        // the panel says so.
        {"card_number_over_account_number", identityCard(holder), nullptr, "55000009999",
         "55000002101", true, "", ""},
        {"no_number_at_all", nullptr, nullptr, "", "N/A", false, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds a new request and dialog, then overrides the account number the request
        // was built with.
        AccountInfoRequest r = request(holder, session, c.identity, c.certificate);
        r.accountNationalNumber = c.accountNumber;
        AccountInfoDialog dialog(frame, r, 0);
        runModal(dialog, [&] {
            EXPECT_EQ(dialog.GetTitle(), "scrivo");
            // The expected size is given in DIPs, so it holds at any scale.
            EXPECT_EQ(dialog.GetSize(), dialog.FromDIP(wxSize(800, 720)));
            EXPECT_EQ(textOf(&dialog, kAccountTitleId), "User account");
            EXPECT_EQ(textOf(&dialog, kAccountNameId), "Mira Ostrand");
            EXPECT_EQ(textOf(&dialog, kAccountNumberId), c.shownNumber);
            auto* deactivate = byId<my_wxButton>(&dialog, kAccountDeactivateId);
            ASSERT_NE(deactivate, nullptr);
            EXPECT_EQ(deactivate->GetKind(), Danger);
            EXPECT_EQ(textOf(&dialog, kAccountAgreementId), "Subscriber agreement (pdf)");

            auto* retrieve = byId<my_wxButton>(&dialog, kAccountRetrieveId);
            EXPECT_EQ(retrieve != nullptr, c.retrieveButton);
            if (c.means.empty()) {
                EXPECT_EQ(byId(&dialog, kAccountCertMeansId), nullptr);
            } else {
                EXPECT_EQ(textOf(&dialog, kAccountCertMeansId), c.means);
                EXPECT_EQ(textOf(&dialog, kAccountCertExpiryId), c.expiry);
                // The certificate panel always shows the holder's card number, whatever account
                // number the case set.
                EXPECT_EQ(textOf(&dialog, kAccountCertNumberId), "55000002101");
            }
            // Below "My signing certificate" and above "My subscriber agreement": the section.
            wxStaticText* heading = label(&dialog, "My signing certificate");
            wxStaticText* next = label(&dialog, "My subscriber agreement");
            ASSERT_TRUE(heading && next);
            // This collects the windows whose top lies between the heading's bottom edge and the
            // next heading's top edge. None may appear when the user has neither a retrieve button
            // nor a certificate panel.
            const auto between = windowsBetween(&dialog, bottomOf(heading), topOf(next));
            if (!c.retrieveButton && c.means.empty()) {
                EXPECT_TRUE(between.empty()) << between.size() << " windows under the heading";
            } else {
                EXPECT_FALSE(between.empty());
            }
            expectNothingCut(&dialog);
            screenshot(&dialog, std::string("account_") + c.name);
        });
    }
}

// The retrieval runs off the GUI thread with the dialog busy; the certificate panel then takes the
// button's place, and the dialog holds the new certificate.
TEST_F(AccountInfoTest, RetrievedCertificateReplacesTheButtonInPlace) {
    const Holder holder{"55000002201", "Tomas", "Ferrell"};
    const SessionPtr session = login(holder);
    createAccount(holder);
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    AccountInfoRequest r = request(holder, session, identityCard(holder), nullptr);
    // std::function needs a copyable callable and std::future is move-only, so the gate is passed
    // as a shared_future. The worker waits on it until the test has checked the busy state.
    r.retrieveCertificate = [session, released] {
        released.wait();
        return signingCertificate(session);
    };
    AccountInfoDialog dialog(frame, r, 0);
    runModal(dialog, [&] {
        auto* retrieve = byId<my_wxButton>(&dialog, kAccountRetrieveId);
        ASSERT_NE(retrieve, nullptr);
        EXPECT_EQ(retrieve->GetLabel(), "Retrieve remote sign certificate");
        EXPECT_EQ(retrieve->GetKind(), Primary);
        // The "available" label is expected exactly 10 DIP above where the button's top was. At
        // scale 1 with the button at y=400, that label must start at y=390.
        const int sectionTop = topOf(retrieve) - dialog.FromDIP(10);
        const int agreementTop = topOf(label(&dialog, "My subscriber agreement"));
        screenshot(&dialog, "retrieve_before");

        click(retrieve);
        // pumpUntil keeps the event loop running, so the worker can start and the dialog can mark
        // itself busy.
        ASSERT_TRUE(pumpUntil([&] { return dialog.IsBusy(); }));
        EXPECT_FALSE(retrieve->IsEnabled());
        EXPECT_FALSE(byId(&dialog, kAccountDeactivateId)->IsEnabled());
        EXPECT_FALSE(byId(&dialog, kAccountAgreementId)->IsEnabled());
        // Close is refused while busy, so after settling the dialog must still be modal.
        dialog.Close();  // refused while busy
        settle();
        EXPECT_TRUE(dialog.IsModal());
        screenshot(&dialog, "retrieve_busy");

        // Until the gate opens the worker cannot have returned, so the dialog holds no certificate
        // yet.
        EXPECT_FALSE(dialog.certificate());
        go.set_value();
        // Read on the GUI thread while the worker finishes: the certificate reaches the dialog
        // only with the posted step, so there is nothing to race with.
        ASSERT_TRUE(pumpUntil([&] { return dialog.certificate() && !dialog.IsBusy(); }, 20000));
        EXPECT_EQ(byId(&dialog, kAccountRetrieveId), nullptr);
        EXPECT_EQ(textOf(&dialog, kAccountCertMeansId), "Created with eID");
        wxStaticText* available =
            label(&dialog, "This certificate is available for digital signature");
        ASSERT_NE(available, nullptr);
        EXPECT_EQ(topOf(available), sectionTop);
        // The panel is taller than the button was, so the agreement heading moves down instead of
        // overlapping it.
        EXPECT_GT(topOf(label(&dialog, "My subscriber agreement")), agreementTop);
        EXPECT_TRUE(byId(&dialog, kAccountDeactivateId)->IsEnabled());
        screenshot(&dialog, "retrieve_after");
    });
    // The certificate stays on the dialog after the modal loop ends. Its DER must match what the
    // service issues for the same session on a fresh call.
    ASSERT_TRUE(dialog.certificate());
    EXPECT_EQ(dialog.certificate()->der, signingCertificate(session)->der);
    EXPECT_EQ(textOf(&dialog, kAccountCertNameId),
              wxString::FromUTF8(dialog.certificate()->displayName));
}

// A failed retrieval shows the error and leaves the button for another attempt.
TEST_F(AccountInfoTest, FailedRetrievalShowsTheErrorAndKeepsTheButton) {
    const Holder holder{"55000002301", "Ines", "Halvard"};
    const SessionPtr session = login(holder);
    createAccount(holder);
    struct Case {
        const char* name;
        bool serviceFault;  // else the retrieval throws something outside the error family
        wxString expected;
    };
    // Only the "Error code: " prefix is checked for the service failure. The unexpected exception
    // must map to code 8888 with its fixed message.
    const Case cases[] = {
        {"service_error", true, "Error code: "},
        {"unexpected", false, "Error code: 8888\n\nUnexpected error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults are cleared on each pass so the first case's 500 cannot reach the second case.
        service().clearFaults();
        AccountInfoRequest r = request(holder, session, identityCard(holder), nullptr);
        if (c.serviceFault) {
            service().setFault({.path = "/srvremotesign/rsign/getSignatureInfo", .status = 500});
        } else {
            r.retrieveCertificate = []() -> CertPtr { throw std::runtime_error("boom"); };
        }
        AccountInfoDialog dialog(frame, r, 0);
        std::vector<wxString> errors;
        runModal(dialog, [&] {
            // Each message box is answered with OK after its text is recorded and it is
            // screenshotted. It must have no parent window.
            ModalAnswerer answers([&](wxDialog* d) {
                errors.push_back(messageOf(d));
                EXPECT_EQ(d->GetParent(), nullptr);
                shoot(d, std::string("retrieve_error_") + c.name);
                return wxID_OK;
            });
            click(byId(&dialog, kAccountRetrieveId));
            ASSERT_TRUE(pumpUntil([&] { return !errors.empty(); }, 20000));
            // The result is not asserted: the dialog only has to settle before the button is
            // inspected.
            pumpUntil([&] { return !dialog.IsBusy(); });
            auto* retrieve = byId<my_wxButton>(&dialog, kAccountRetrieveId);
            ASSERT_NE(retrieve, nullptr);
            EXPECT_TRUE(retrieve->IsEnabled());
            EXPECT_EQ(byId(&dialog, kAccountCertMeansId), nullptr);
        });
        // Exactly one box per failure, and the failure must leave no certificate on the dialog.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_TRUE(errors[0].StartsWith(c.expected)) << errors[0].utf8_string();
        EXPECT_FALSE(dialog.certificate());
    }
}

// Closing the dialog while a worker runs: the worker's result finds no dialog and is dropped.
TEST_F(AccountInfoTest, ClosingWhileAWorkerRunsDropsItsResult) {
    const Holder holder{"55000002401", "Pavel", "Lindqvist"};
    const SessionPtr session = login(holder);
    createAccount(holder);
    struct Case {
        const char* name;
        int button;
    };
    for (const Case& c :
         {Case{"retrieval", kAccountRetrieveId}, Case{"deactivation", kAccountDeactivateId}}) {
        SCOPED_TRACE(c.name);
        std::promise<void> go;
        std::shared_future<void> released = go.get_future().share();
        // The flag lives in a shared_ptr so the worker can set it even after this loop iteration's
        // dialog is gone.
        auto workerDone = std::make_shared<std::atomic<bool>>(false);
        AccountInfoRequest r = request(holder, session, identityCard(holder), nullptr);
        r.retrieveCertificate = [session, released, workerDone] {
            released.wait();
            CertPtr cert = signingCertificate(session);
            *workerDone = true;
            return cert;
        };
        if (c.button == kAccountDeactivateId) {
            // The deletion is answered late; the account stays, so the worker fails late.
            service().setFault({.path = "/srvremotesign/rsign/deleteAccount",
                                .status = 200,
                                .body = "",
                                .delayMs = 1500});
        }
        std::vector<wxString> shown;
        int result = 0;
        {
            // The dialog is owned by a unique_ptr inside this block, so it is destroyed before the
            // worker is released.
            auto dialog = std::make_unique<AccountInfoDialog>(frame, r, 0);
            result = runModal(*dialog, [&] {
                ModalAnswerer answers([&](wxDialog* d) {
                    // The confirmation dialog of the deactivation is accepted; every other box is
                    // recorded, and none may appear.
                    if (dynamic_cast<DeactivateAccountDialog*>(d)) {
                        return int(wxID_OK);
                    }
                    shown.push_back(messageOf(d));
                    return int(wxID_OK);
                });
                click(byId(dialog.get(), c.button));
                ASSERT_TRUE(pumpUntil([&] { return dialog->IsBusy(); }));
                // RequestClose, unlike Close, ends the modal loop even while busy, with
                // kRequestedCloseResult.
                dialog->RequestClose();
                settle();
            });
        }
        EXPECT_EQ(result, kRequestedCloseResult);
        if (c.button == kAccountRetrieveId) {
            // The gate is opened only after the dialog is destroyed, so the worker's result has no
            // dialog to reach.
            go.set_value();
            ASSERT_TRUE(pumpUntil([&] { return workerDone->load(); }, 20000));
        } else {
            // The deactivation path does not use the gated retrieval, but the gate is opened
            // anyway so no waiting worker stays behind.
            go.set_value();
            // The late answer, the status check and the failure it posts.
            ASSERT_TRUE(pumpUntil(
                [&] {
                    // A counted getAccountStatus request shows that the late answer arrived and
                    // the status check ran.
                    return service()
                               .lastRequest("/srvremotesign/rsign/getAccountStatus")
                               .at("count")
                               .as_int64() > 0;
                },
                20000));
        }
        {
            // A second answerer catches any box posted after the dialog is gone, while workersDone
            // waits for the remaining workers.
            ModalAnswerer late([&](wxDialog* d) {
                shown.push_back(messageOf(d));
                return int(wxID_OK);
            });
            ASSERT_TRUE(workersDone());
        }
        // The streamed front() is evaluated only when the expectation fails, that is when the
        // vector is not empty.
        EXPECT_TRUE(shown.empty()) << shown.front();
        // No number may be recorded, because the deactivation never reached its local step.
        EXPECT_TRUE(forgotten->empty());
    }
}

// The signed agreement is fetched first, then saved where the user says; a place that cannot be
// written asks again; a failed download asks nothing.
// The agreement's link as people reach it who use no mouse or cannot see the screen: a link a
// screen reader reads by its text, a stop for the keyboard, and Space or its accessible action
// asks where to save the agreement as a click does.
TEST_F(AccountInfoTest, TheAgreementLinkIsReachedByKeyboardAndScreenReader) {
    const Holder holder{"55000002601", "Ivo", "Lindqvist"};
    const SessionPtr session = login(holder);
    // Onboarding gives the holder a signed agreement, so every press leads to the save question.
    const std::string agreement = onboard(session);
    struct Case {
        const char* how;
        std::function<void(wxWindow*)> press;
    };
    const Case cases[] = {
        {"click", [this](wxWindow* link) { click(link); }},
        {"accessible action",
         [](wxWindow* link) {
             AtkObject* accessible =
                 gtk_widget_get_accessible(static_cast<GtkWidget*>(link->GetHandle()));
             // The link's single accessible action has index 0.
             EXPECT_TRUE(atk_action_do_action(ATK_ACTION(accessible), 0));
         }},
        // The toolkit's link takes Space (Enter is the dialog's default button's).
        {"Space",
         [](wxWindow* link) {
             // The Space character event is sent straight to the link's own handler, as the
             // keyboard would deliver it to the focused link.
             wxKeyEvent space(wxEVT_CHAR);
             space.m_keyCode = WXK_SPACE;
             space.SetEventObject(link);
             link->GetEventHandler()->ProcessEvent(space);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        int asked = 0;
        // The runner counts the questions and cancels each one, so no file is written.
        AccountInfoDialog::SetFileDialogRunner([&](wxFileDialog&) {
            ++asked;
            return wxString();  // cancelled
        });
        AccountInfoDialog dialog(frame, request(holder, session, nullptr, nullptr), 0);
        runModal(dialog, [&] {
            wxWindow* link = byId(&dialog, kAccountAgreementId);
            ASSERT_NE(link, nullptr);
            EXPECT_TRUE(link->AcceptsFocus());
            AtkObject* accessible =
                gtk_widget_get_accessible(static_cast<GtkWidget*>(link->GetHandle()));
            EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_LINK);
            EXPECT_STREQ(atk_object_get_name(accessible), "Subscriber agreement (pdf)");
            ASSERT_EQ(atk_action_get_n_actions(ATK_ACTION(accessible)), 1);
            c.press(link);
            // Each way of pressing must lead to exactly one question, as the check after the modal
            // loop requires.
            ASSERT_TRUE(pumpUntil([&] { return asked > 0; }, 20000));
            ASSERT_TRUE(workersDone());
        });
        EXPECT_EQ(asked, 1);
    }
}

TEST_F(AccountInfoTest, SignedAgreementIsSavedThroughTheFileDialog) {
    const Holder holder{"55000002501", "Lea", "Marchetti"};
    const SessionPtr session = login(holder);
    const std::string agreement = onboard(session);
    // rfind from position 0 is a prefix test: the agreement must start with the PDF header.
    ASSERT_EQ(agreement.rfind("%PDF-", 0), 0u);
    testing::TempDir dir("account-gui");
    const std::string readOnly = "/proc/SignedUserAgreement.pdf";  // not even root writes there

    // An account without a signed agreement: the service answers with no bytes.
    const Holder other{"55000002502", "Noor", "Vidal"};
    // This second holder has an account but never onboarded, so the service has no agreement bytes
    // for it.
    const SessionPtr withoutAgreement = login(other);
    createAccount(other);

    struct Case {
        const char* name;
        bool downloadFails;
        std::vector<std::string> choices;  // one per file dialog; empty: cancel
        std::vector<wxString> boxes;       // message boxes, in order
        bool saved;
    };
    const std::string target = dir.file("agreement.pdf");
    const Case cases[] = {
        {"cancelled", false, {""}, {}, false},
        {"read_only_then_elsewhere", false, {readOnly, target}, {"Failed saving the file"}, true},
        {"read_only_then_cancelled", false, {readOnly, ""}, {"Failed saving the file"}, false},
        // Opened, then the write fails (no space): the same question again.
        {"disk_full_then_cancelled", false, {"/dev/full", ""}, {"Failed saving the file"}, false},
        {"no_signed_agreement",
         true,
         {},
         {"The subscriber agreement not available at moment. Please retry later"},
         false},
        {"download_fails",
         true,
         {},
         {"The subscriber agreement not available at moment. Please retry later"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().clearFaults();
        std::filesystem::remove(target);
        // The empty-agreement case uses the second holder instead of a fault. Only download_fails
        // injects the 500.
        const bool empty = std::string(c.name) == "no_signed_agreement";
        if (c.downloadFails && !empty) {
            service().setFault(
                {.path = "/srvremotesign/onboarding/getSignedAgreementFile", .status = 500});
        }
        std::size_t asked = 0;
        AccountInfoDialog::SetFileDialogRunner([&](wxFileDialog& chooser) {
            // (The toolkit's GTK dialog keeps neither its window name nor a missing parent.)
            EXPECT_EQ(chooser.GetMessage(), "Save PDF file");
            EXPECT_EQ(chooser.GetFilename(), "SignedUserAgreement.pdf");
            EXPECT_EQ(chooser.GetDirectory(), "");
            EXPECT_EQ(chooser.GetWildcard(), "PDF files (*.pdf)|*.pdf");
            EXPECT_EQ(chooser.GetWindowStyle() & (wxFD_SAVE | wxFD_OVERWRITE_PROMPT),
                      wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
            // The document is already here when the question is asked, and fetched once.
            EXPECT_EQ(service()
                          .lastRequest("/srvremotesign/onboarding/getSignedAgreementFile")
                          .at("count")
                          .as_int64(),
                      1);
            // Questions beyond the case's choices are cancelled but still counted, so a surplus
            // question fails the count check below. For example, read_only_then_elsewhere gets one
            // failure box and then saves on the second question, with asked=2.
            if (asked >= c.choices.size()) {
                ++asked;
                return wxString();
            }
            return wxString::FromUTF8(c.choices[asked++]);
        });
        AccountInfoDialog dialog(frame,
                                 empty ? request(other, withoutAgreement, nullptr, nullptr)
                                       : request(holder, session, nullptr, nullptr),
                                 0);
        std::vector<ModalAnswerer::Asked> boxes;
        runModal(dialog, [&] {
            ModalAnswerer answers([&](wxDialog* d) {
                shoot(d, std::string("agreement_box_") + c.name);
                return int(wxID_OK);
            });
            wxWindow* link = byId(&dialog, kAccountAgreementId);
            if (std::string(c.name) == "cancelled") {
                screenshot(&dialog, "agreement_link");
            }
            click(link);
            ASSERT_TRUE(workersDone());
            boxes = answers.asked();
        });
        // A failed or empty download must not open the file dialog at all.
        EXPECT_EQ(asked, c.downloadFails ? 0u : c.choices.size());
        ASSERT_EQ(boxes.size(), c.boxes.size());
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].message, c.boxes[i]);
            // Download failures show "Server Error" with the error icon; save failures show
            // "Error" without it.
            EXPECT_EQ(boxes[i].title, c.downloadFails ? "Server Error" : "Error");
            EXPECT_EQ((boxes[i].style & wxICON_ERROR) != 0, c.downloadFails);
        }
        EXPECT_EQ(std::filesystem::exists(target), c.saved);
        // Checks that /dev/full is still a character device, so the disk_full case really fails
        // while writing.
        EXPECT_TRUE(std::filesystem::is_character_file("/dev/full"));
        if (c.saved) {
            // The saved file must hold exactly the bytes the onboarding returned.
            EXPECT_EQ(testing::readFile(target), agreement);
        }
    }
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
