// Step 3 of the wizard with the wallet, against the test service: the agreement PDF on screen
// (the web view from its module, and poppler's pages from theirs where there is none or the module
// cannot be loaded), the agreement signed after the app's
// scan and confirmation, and how each ending of the wallet dialog keeps or ends the step.
#include <wx/translation.h>

#include <fstream>

#include "backend/account_api.h"
#include "card/card_mgr.h"
#include "config/file_logger.h"
#include "flows/agreement_signing.h"
#include "tests/support/temp_dir.h"
#include "ui/onboarding/accept_agreement_dialog.h"
#include "ui/onboarding/agreement_viewer.h"
#include "ui/onboarding/wizard_parts.h"
#include "ui/wallet/polling_dialog.h"
#include "vcard/cert_cache.h"
#include "wizard_fixture.h"

namespace ovik::pcsign::gui_test {
namespace {

constexpr char kSignPath[] = "/srvremotesign/onboarding/signAgreement";
constexpr char kConfirmPath[] = "/srvremotesign/onboarding/confirmUserData";

class AcceptAgreementTest : public WizardTest {
  protected:
    void SetUp() override {
        WizardTest::SetUp();
        session = walletLogin();
        // The agreement as the flow hands it over: the service's document in a file.
        pdfPath = (folder.path() / "agreement.pdf").string();
        std::ofstream(pdfPath, std::ios::binary)
            << getAgreementFile(session->sessionId(), AppLanguage::English);
    }
    void TearDown() override {
        AgreementViewer::ForcePages(false);
        WizardTest::TearDown();
    }

    // The first web view of a process starts the engine's processes: on a loaded machine under the
    // sanitizers that takes a while.
    static constexpr int kReadableMs = 90000;

    // Dark pixels (text) inside the viewer, as the screen shows it, below the band where a PDF
    // viewer has its toolbar.
    static int inkIn(const wxImage& shot, wxWindow* dialog, wxWindow* viewer) {
        const wxPoint at = dialog->ScreenToClient(viewer->GetScreenPosition());
        const int toolbar = dialog->FromDIP(60);
        int dark = 0;
        const wxRect area = wxRect(at + wxPoint(0, toolbar), viewer->GetSize() - wxSize(0, toolbar))
                                .Intersect(wxRect(shot.GetSize()));
        for (int y = area.y; y < area.GetBottom(); ++y) {
            for (int x = area.x; x < area.GetRight(); ++x) {
                dark +=
                    shot.GetRed(x, y) < 90 && shot.GetGreen(x, y) < 90 && shot.GetBlue(x, y) < 90;
            }
        }
        return dark;
    }

    static bool logContains(const std::string& text) {
        std::ifstream in(FileLogger::getLogFilePath());
        const std::string log((std::istreambuf_iterator<char>(in)), {});
        return log.find(text) != std::string::npos;
    }

    testing::TempDir folder{"wizard_step3"};
    std::shared_ptr<const AuthSession> session;
    std::string pdfPath;
};

TEST_F(AcceptAgreementTest, TheAgreementIsVisibleInEitherViewer) {
    for (bool pages : {false, true}) {
        SCOPED_TRACE(pages ? "poppler's pages" : "web view");
        AgreementViewer::ForcePages(pages);
        const AgreementSigning signing{pdfPath, session, nullptr, Means::Wallet};
        AcceptAgreementDialog dialog(frame, signing, agreementWork(signing, CardMgr::instance()),
                                     0);
        AgreementViewer* viewer = dialog.GetViewer();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->kind(),
                  pages ? AgreementViewerKind::Pages : AgreementViewerKind::WebView);
        wxWindow* shown = byId(&dialog, kAcceptViewerId);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->GetName(), pages ? "agreementPages" : "wxWebView");
        EXPECT_EQ(byId<wxStaticText>(&dialog, kAcceptHeadingId)->GetLabel(),
                  "Step 3. Sign the user agreement");
        EXPECT_DOUBLE_EQ(byId<CustomProgressBar>(&dialog, kWizardProgressId)->value, 1.0);
        const std::string name = pages ? "step3_pages" : "step3_webview";
        runModal(dialog, [&] {
            // The engine loads and draws the document in its own time.
            const bool inked =
                pumpUntil([&] { return inkIn(screenshot(&dialog, name), &dialog, shown) > 300; },
                          kReadableMs);
            EXPECT_TRUE(inked) << "no text of the agreement on screen";
            EXPECT_GT(shown->GetSize().y, dialog.FromDIP(250)) << "the viewer takes the height";
            // The keyboard starts on Confirm, and the document's loading does not take it away.
            EXPECT_EQ(wxWindow::FindFocus(), byId(&dialog, kAcceptConfirmId));
            dialog.EndModal(wxID_CANCEL);
        });
        if (pages) {
            EXPECT_GE(viewer->renderedPages(), 1);
        }
    }
}

// A module that cannot be loaded or is not the web view's: the pages are shown instead, and the log
// names the module.
TEST_F(AcceptAgreementTest, WithoutItsModuleTheAgreementIsShownAsPages) {
    const std::string notALibrary = (folder.path() / "libscrivo-webview.so").string();
    std::ofstream(notALibrary) << "not a shared library\n";
    struct Case {
        const char* name;
        std::string module;
    };
    const Case cases[] = {
        {"module missing", (folder.path() / "absent" / "libscrivo-webview.so").string()},
        {"not a shared library", notALibrary},
        {"a library without the entry point", SCRIVO_TEST_FOREIGN_MODULE},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgreementViewer::UseWebViewModule(c.module);
        const AgreementSigning signing{pdfPath, session, nullptr, Means::Wallet};
        AcceptAgreementDialog dialog(frame, signing, agreementWork(signing, CardMgr::instance()),
                                     0);
        AgreementViewer* viewer = dialog.GetViewer();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->kind(), AgreementViewerKind::Pages);
        wxWindow* shown = byId(&dialog, kAcceptViewerId);
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->GetName(), "agreementPages");
        EXPECT_GE(viewer->renderedPages(), 1);
        const std::string name = "step3_no_module" + std::to_string(n++);
        runModal(dialog, [&] {
            EXPECT_TRUE(
                pumpUntil([&] { return inkIn(screenshot(&dialog, name), &dialog, shown) > 300; },
                          kReadableMs))
                << "no text of the agreement on screen";
            dialog.EndModal(wxID_CANCEL);
        });
        EXPECT_TRUE(logContains("the web view module " + c.module + " cannot be loaded"));
    }
}

// Without the pages module as well (poppler is only loaded with it): the step still shows, with the
// text that the document cannot be shown in place of the pages, and the log names the module.
TEST_F(AcceptAgreementTest, WithoutThePagesModuleTheStepSaysTheDocumentCannotBeShown) {
    const std::string notALibrary = (folder.path() / "libscrivo-pages.so").string();
    std::ofstream(notALibrary) << "not a shared library\n";
    struct Case {
        const char* name;
        std::string module;
    };
    const Case cases[] = {
        {"module missing", (folder.path() / "absent" / "libscrivo-pages.so").string()},
        {"not a shared library", notALibrary},
        {"a library without the entry point", SCRIVO_TEST_FOREIGN_MODULE},
    };
    AgreementViewer::ForcePages(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AgreementViewer::UsePagesModule(c.module);
        const AgreementSigning signing{pdfPath, session, nullptr, Means::Wallet};
        AcceptAgreementDialog dialog(frame, signing, agreementWork(signing, CardMgr::instance()),
                                     0);
        AgreementViewer* viewer = dialog.GetViewer();
        ASSERT_TRUE(viewer);
        EXPECT_EQ(viewer->kind(), AgreementViewerKind::Pages);
        EXPECT_EQ(viewer->renderedPages(), 0);
        wxWindow* shown = byId(&dialog, kAcceptViewerId);
        ASSERT_TRUE(shown);
        bool told = false;
        for (wxWindow* child : shown->GetChildren()) {
            auto* text = dynamic_cast<wxStaticText*>(child);
            told = told || (text && text->GetLabel() == "The document cannot be shown.");
        }
        EXPECT_TRUE(told) << "no text in place of the pages";
        EXPECT_TRUE(logContains("the pages module " + c.module + " cannot be loaded"));
    }
}

TEST_F(AcceptAgreementTest, TheWalletSignsTheAgreementOnTheService) {
    // In French: the agreement keeps the service's fixed name in every interface language.
    wxFileTranslationsLoader::AddCatalogLookupPathPrefix(".");
    auto* french = new wxTranslations;
    french->SetLanguage("fr");
    wxTranslations::Set(french);
    struct Untranslated {
        ~Untranslated() { wxTranslations::Set(nullptr); }
    } untranslated;
    ASSERT_TRUE(french->AddCatalog("internat"));
    ASSERT_EQ(_("Error code:"), wxString::FromUTF8("Code d'erreur :"));

    const AgreementSigning signing{pdfPath, session, nullptr, Means::Wallet};
    AcceptAgreementDialog dialog(frame, signing, agreementWork(signing, CardMgr::instance()), 0);
    DialogScripts scripts("step3_wallet");
    bool sawWallet = false;
    scripts.on<PollingDialog>([&](PollingDialog& wallet) {
        sawWallet = true;
        EXPECT_TRUE(pumpUntil([&] { return wallet.GetView() == PollingView::Scan; }, 15000));
        screenshot(&wallet, "step3_wallet_scan");
        EXPECT_FALSE(dialog.IsEnabled() && byId(&dialog, kAcceptConfirmId)->IsEnabled())
            << "step 3 waits while the wallet dialog runs";
        service().control("/control/wallet", {{"step", "scan"}});
        service().control("/control/wallet", {{"step", "confirm"}});
        pumpUntil([&] { return !wallet.IsModal(); }, 20000);
    });
    const int result = runModal(dialog, [&] {
        screenshot(&dialog, "step3_wallet_before");
        click(byId(&dialog, kAcceptConfirmId));
        pumpUntil([&] { return !dialog.IsModal(); }, 30000);
    });
    EXPECT_TRUE(sawWallet);
    EXPECT_EQ(result, wxID_OK);
    EXPECT_TRUE(scripts.boxes().empty());
    // The service now has the account and the signed agreement.
    EXPECT_TRUE(getAccountStatus(session->sessionId(), "en").active);
    EXPECT_EQ(getSignedAgreementFile(session->sessionId()).rfind("%PDF", 0), 0u);
    const boost::json::object confirm = service().lastRequest(kConfirmPath);
    EXPECT_NE(std::string(confirm.at("body").as_string()).find("\"pdfName\":\"UserAgreement.pdf\""),
              std::string::npos);
}

// The wallet dialog ends otherwise: the user leaving it keeps step 3 usable; a refusal in the
// app ends it; a server error is shown, clears the cached sessions and ends it; a lost connection
// is shown and keeps it.
TEST_F(AcceptAgreementTest, EachWalletEndingKeepsOrEndsTheStep) {
    struct Case {
        const char* name;
        const char* outcome;  // the app's answer after the confirmation
        sim::Fault fault;
        bool userCancels;
        const char* boxStart;  // "": no box
        int expected;          // 0: still open
    };
    const Case cases[] = {
        {"user leaves the wallet dialog", "AUTHENTICATED", {}, true, "", 0},
        {"aborted in the app", "ABORTED", {}, false, "", wxID_CANCEL},
        {"server error recording the signature",
         "AUTHENTICATED",
         {.path = kSignPath, .status = 500, .body = R"({"en":{"text":"Service down"}})"},
         false,
         "Error code: 1113-500",
         wxID_CANCEL},
        {"connection lost preparing the agreement",
         "AUTHENTICATED",
         {.path = kConfirmPath, .drop = true},
         false,
         "Error code: 20",
         0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().clearFaults();
        service().configure({{"walletOutcome", c.outcome}});
        if (c.fault.path.size()) {
            service().setFault(c.fault);
        }
        const CertPtr cached = cacheSomeSession();
        const std::string shot = "step3_ending" + std::to_string(n++);
        const AgreementSigning signing{pdfPath, session, nullptr, Means::Wallet};
        AcceptAgreementDialog dialog(frame, signing, agreementWork(signing, CardMgr::instance()),
                                     0);
        DialogScripts scripts(shot);
        scripts.on<PollingDialog>([&](PollingDialog& wallet) {
            if (c.userCancels) {
                pumpUntil([&] { return wallet.GetView() == PollingView::Scan; }, 15000);
                wallet.Close();
                return;
            }
            if (!c.fault.drop) {
                pumpUntil([&] { return wallet.GetView() == PollingView::Scan; }, 15000);
                service().control("/control/wallet", {{"step", "scan"}});
                service().control("/control/wallet", {{"step", "confirm"}});
            }
            pumpUntil([&] { return !wallet.IsModal(); }, 30000);
        });
        my_wxButton* confirm = nullptr;
        const int result = runModal(dialog, [&] {
            confirm = byId<my_wxButton>(&dialog, kAcceptConfirmId);
            click(confirm);
            pumpUntil([&] { return !dialog.IsModal() || confirm->IsEnabled(); }, 40000);
            if (dialog.IsModal()) {
                EXPECT_TRUE(confirm->IsEnabled());
                // The agreement is still there to read.
                wxWindow* shown = byId(&dialog, kAcceptViewerId);
                EXPECT_TRUE(pumpUntil(
                    [&] {
                        return inkIn(screenshot(&dialog, shot + "_after"), &dialog, shown) > 300;
                    },
                    kReadableMs));
                dialog.EndModal(4242);
            }
        });
        EXPECT_EQ(result, c.expected ? c.expected : 4242);
        if (*c.boxStart) {
            ASSERT_FALSE(scripts.boxes().empty());
            const wxString text = scripts.boxes().back().text;
            EXPECT_TRUE(text.StartsWith(c.boxStart)) << text;
        } else if (!c.userCancels) {
            // The app's refusal is told by the wallet dialog's own box, nothing more.
            for (const auto& box : scripts.boxes()) {
                EXPECT_FALSE(box.text.StartsWith("Error code:")) << box.text;
            }
        } else {
            EXPECT_TRUE(scripts.boxes().empty());
        }
        const bool serverError = c.fault.status >= 500;
        EXPECT_EQ(sessionCached(cached), !serverError);
        CertCache::instance().forget(cached);
    }
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
