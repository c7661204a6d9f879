// The onboarding and "Account info" with the wallet, against the test service and the virtual
// reader service: the wizard's steps do on the service what the real dialogs do, so a finished
// onboarding leaves a real account and a signed agreement behind.
#include <poppler-document.h>
#include <poppler-page.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "flow_env.h"
#include "flows/onboarding.h"
#include "tests/support/log_mark.h"

namespace ovik::pcsign::testing {
namespace {

constexpr const char* kNewHolder = "90010100011";
constexpr const char* kNewFirst = "Noor";
constexpr const char* kNewLast = "Dewitte";

const char* const kHighestLevelText =
    "To be able to sign, you must first create a user account and a signature certificate. To "
    "do that, you must log in via Walleto using the highest security level, by entering your PIN, "
    "instead of using facial or fingerprint recognition. Scan the QR code again and then confirm "
    "on Walleto by entering your PIN.";

// The pages of a PDF as poppler reads them; empty when it is no PDF.
std::vector<std::string> pdfPages(const std::string& bytes) {
    std::vector<char> data(bytes.begin(), bytes.end());
    std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data));
    std::vector<std::string> pages;
    if (!doc) {
        return pages;
    }
    for (int i = 0; i < doc->pages(); ++i) {
        std::unique_ptr<poppler::page> page(doc->create_page(i));
        const poppler::byte_array text = page->text().to_utf8();
        pages.emplace_back(text.begin(), text.end());
    }
    return pages;
}

bool anyPageHas(const std::vector<std::string>& pages, const std::string& text) {
    for (const std::string& page : pages) {
        if (page.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

class WalletOnboardingTest : public FlowTestBase {
  protected:
    void SetUp() override {
        FlowTestBase::SetUp();
        // The wallet's holder is a newcomer unless a test gives them an account.
        service().configure({{"walletFirstName", kNewFirst},
                             {"walletLastName", kNewLast},
                             {"walletNationalNumber", kNewHolder}});
        removeAccount(kNewHolder);
        Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::High);
    }
    void TearDown() override {
        service().configure({{"walletFirstName", "Anna"},
                             {"walletLastName", "Veldan"},
                             {"walletNationalNumber", "55000000501"}});
        FlowTestBase::TearDown();
    }

    static bool hasAgreementFiles() {
        for (const auto& entry :
             std::filesystem::directory_iterator(getenv("SCRIVO_RUNTIME_DIR"))) {
            if (entry.path().filename().string().starts_with(kAgreementFilePrefix)) {
                return true;
            }
        }
        return false;
    }

    NoCards cards;
    ScriptedFlowUi ui{&cards};
    FlowContext ctx = context(ui, cards);
};

TEST_F(WalletOnboardingTest, NewcomerGoesThroughTheWizardAndGetsAccountAgreementAndCertificate) {
    const SlotResult result = retrieve(ctx, true);
    ASSERT_EQ(codeOf(result), OK);
    EXPECT_TRUE(ui.errors.empty());
    // A wallet login at the highest level needs no second QR code.
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.walletRequests.size(), 1u);
    EXPECT_EQ(ui.wizardSteps,
              (std::vector<std::string>{"overview", "consent", "identity", "agreement"}));

    // Step 2 showed what step 1 read from the account status.
    ASSERT_EQ(ui.identities.size(), 1u);
    EXPECT_EQ(ui.identities[0].fullName, std::string(kNewFirst) + " " + kNewLast);
    EXPECT_EQ(ui.identities[0].nationalNumber, kNewHolder);

    // Step 3 read the agreement from a private file of ours that is gone afterwards.
    ASSERT_EQ(ui.agreements.size(), 1u);
    const auto& shown = ui.agreements[0];
    EXPECT_TRUE(shown.existed);
    EXPECT_EQ(shown.mode, 0600u);
    EXPECT_EQ(std::filesystem::path(shown.signing.pdfPath).parent_path(),
              std::filesystem::path(getenv("SCRIVO_RUNTIME_DIR")));
    EXPECT_EQ(shown.signing.means, Means::Wallet);
    EXPECT_FALSE(shown.signing.card);
    EXPECT_FALSE(std::filesystem::exists(shown.signing.pdfPath));
    EXPECT_FALSE(hasAgreementFiles());
    const std::vector<std::string> pages = pdfPages(shown.bytes);
    ASSERT_GE(pages.size(), 2u) << "the agreement is a PDF of a few pages";
    EXPECT_TRUE(anyPageHas(pages, std::string(kNewFirst) + " " + kNewLast));
    EXPECT_TRUE(anyPageHas(pages, kNewHolder));

    // The service has the account and the signed agreement; the certificate is the holder's.
    const std::vector<std::string> signedPages = pdfPages(signedAgreementOf(kNewHolder));
    EXPECT_TRUE(anyPageHas(signedPages, "Walleto"));
    const CertPtr certificate = certOf(result);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->nationalNumber, kNewHolder);
    EXPECT_EQ(certificate->servicePolicy, 2);
    waitForCards(1);
    EXPECT_TRUE(inStore(certificate));
    EXPECT_FALSE(Settings::get().isHighSecurityLevel());
}

TEST_F(WalletOnboardingTest, FaceRecognitionLoginIsExplainedAndTheCodeShownAgainBeforeTheWizard) {
    Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::Substantial);
    const SlotResult result = retrieve(ctx, true);
    ASSERT_EQ(codeOf(result), OK) << (ui.errors.empty() ? "" : ui.errors[0].message);
    ASSERT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.messages[0], kHighestLevelText);
    // Two wallet logins, the second at the highest level, both before the wizard's first step.
    ASSERT_EQ(ui.walletRequests.size(), 2u);
    EXPECT_NE(
        service().lastRequest("/srvremotesign/auth/getMeans").at("body").as_string().find("high"),
        std::string::npos);
    ASSERT_EQ(ui.agreements.size(), 1u);
    // The wizard went on with the session of the second login.
    const std::string agreementSession = ui.agreements[0].signing.session->sessionId();
    EXPECT_NE(service()
                  .lastRequest("/srvremotesign/auth/authenticate")
                  .at("body")
                  .as_string()
                  .find(agreementSession),
              std::string::npos);
    EXPECT_TRUE(hasAccount(kNewHolder));
    EXPECT_EQ(certOf(result)->nationalNumber, kNewHolder);
}

TEST_F(WalletOnboardingTest, ServiceForcingTheLowerLevelStillGetsTheExplanation) {
    // The test service can hold wallet sessions at the substantial level whatever was asked.
    service().configure({{"walletLevel", "substantial"}});
    ui.overviewResult = DialogResult::Cancel;
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    EXPECT_EQ(ui.messages.size(), 1u);
    EXPECT_EQ(ui.walletRequests.size(), 2u);
    EXPECT_EQ(ui.wizardSteps, std::vector<std::string>{"overview"});
}

TEST_F(WalletOnboardingTest, LeavingAnyStepCancelsWithNothingCreatedAndNoFileLeft) {
    struct Case {
        const char* leave;
        DialogResult ScriptedFlowUi::*result;
        DialogResult how;
        std::size_t steps;
    };
    const Case cases[] = {
        {"overview", &ScriptedFlowUi::overviewResult, DialogResult::Cancel, 1},
        {"consent", &ScriptedFlowUi::consentResult, DialogResult::Cancel, 2},
        {"identity", &ScriptedFlowUi::documentResult, DialogResult::Cancel, 3},
        {"agreement", &ScriptedFlowUi::acceptResult, DialogResult::Cancel, 4},
        // A step that ends any other way than going on is left too.
        {"agreement (abort)", &ScriptedFlowUi::acceptResult, DialogResult::Abort, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.leave);
        ScriptedFlowUi stepUi(&cards);
        stepUi.*(c.result) = c.how;
        FlowContext stepCtx = context(stepUi, cards);
        EXPECT_EQ(codeOf(retrieve(stepCtx, true)), CANCELLED);
        EXPECT_EQ(stepUi.wizardSteps.size(), c.steps);
        EXPECT_TRUE(stepUi.errors.empty());
        if (c.steps == 4) {
            ASSERT_EQ(stepUi.agreements.size(), 1u);
            EXPECT_TRUE(stepUi.agreements[0].existed);
            EXPECT_FALSE(std::filesystem::exists(stepUi.agreements[0].signing.pdfPath));
        }
        EXPECT_FALSE(hasAgreementFiles());
        EXPECT_FALSE(hasAccount(kNewHolder));
        EXPECT_EQ(virtualCards(), 0);
    }
}

TEST_F(WalletOnboardingTest, AgreementThatCannotBeWrittenPrivatelyEndsTheOnboardingAsFailed) {
    // A private folder that others may enter is not used.
    const std::filesystem::path run = getenv("SCRIVO_RUNTIME_DIR");
    std::filesystem::permissions(run, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    const SlotResult result = retrieve(ctx, true);
    std::filesystem::permissions(run, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::remove);
    EXPECT_EQ(codeOf(result), INTERNAL_ERROR);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].detail, 8888);
    EXPECT_EQ(ui.wizardSteps, (std::vector<std::string>{"overview", "consent", "identity"}));
    EXPECT_FALSE(hasAccount(kNewHolder));
}

// A PDF viewer that holds the agreement keeps the system from removing it (on Windows one that has
// it open without sharing its deletion; here a folder put at its name): the signed agreement is
// the outcome all the same, the failure is logged, and the file goes once the viewer let go and
// the next flow ends.
TEST_F(WalletOnboardingTest, AnAgreementFileThatCannotBeRemovedYetChangesNoOutcome) {
    std::filesystem::path held;
    ui.whileAgreementShown = [&](const AgreementSigning& signing) {
        held = signing.pdfPath;
        std::filesystem::remove(held);
        std::filesystem::create_directories(held / "viewer");
    };
    const LogMark mark;
    const SlotResult result = retrieve(ctx, true);
    ASSERT_EQ(codeOf(result), OK);
    EXPECT_TRUE(certOf(result));
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(hasAccount(kNewHolder));
    EXPECT_TRUE(mark.contains("Could not remove the agreement file " + held.filename().string()));
    EXPECT_TRUE(mark.contains("still cannot be removed")) << "tried again when the flow ended";
    ASSERT_TRUE(std::filesystem::exists(held));

    std::filesystem::remove(held / "viewer");  // the viewer lets go
    NoCards otherCards;
    ScriptedFlowUi other{&otherCards};
    FlowContext otherCtx = context(other, otherCards);
    retrieve(otherCtx, true);
    EXPECT_FALSE(std::filesystem::exists(held)) << "not removed when the next flow ended";
    EXPECT_FALSE(hasAgreementFiles());
}

TEST_F(WalletOnboardingTest, StaleAgreementFilesOfACrashedRunAreRemovedAtStartUp) {
    const std::filesystem::path run = getenv("SCRIVO_RUNTIME_DIR");
    const std::filesystem::path stale = run / (std::string(kAgreementFilePrefix) + "crashed.pdf");
    std::ofstream(stale) << "%PDF-1.4";
    removeStaleAgreementFiles();
    EXPECT_FALSE(std::filesystem::exists(stale));
}

// ---- "Account info"

TEST_F(WalletOnboardingTest, AccountInfoOfAnExistingAccountShowsTheCertificateAndEndsClosed) {
    createAccount(kNewHolder, kNewFirst, kNewLast);
    EXPECT_EQ(codeOf(showAccount(ctx)), OK);
    ASSERT_EQ(ui.homeRequests.size(), 1u);
    EXPECT_EQ(ui.homeRequests[0].purpose, 0);
    EXPECT_FALSE(ui.homeRequests[0].fromPipe);
    EXPECT_TRUE(ui.wizardSteps.empty());
    ASSERT_EQ(ui.accountDialogs.size(), 1u);
    const AccountInfoRequest& shown = ui.accountDialogs[0];
    EXPECT_EQ(shown.fullName, std::string(kNewFirst) + " " + kNewLast);
    EXPECT_EQ(shown.accountNationalNumber, kNewHolder);
    EXPECT_FALSE(shown.identity);
    ASSERT_TRUE(shown.certificate);
    EXPECT_EQ(shown.certificate->nationalNumber, kNewHolder);
    waitForCards(1);
    EXPECT_TRUE(CertCache::instance().findWalletIdentity());
}

// "Account info" with the wallet leaves the cache as a wallet retrieval does: the new login
// replaces the wallet identity cached before, and in privacy mode it stays for 15 minutes only.
TEST_F(WalletOnboardingTest, AccountInfoWithTheWalletHonoursPrivacyModeAsTheRetrievalDoes) {
    createAccount(kNewHolder, kNewFirst, kNewLast);
    ASSERT_EQ(codeOf(retrieve(ctx, true)), OK);
    const CertPtr earlier = CertCache::instance().findWalletIdentity();
    ASSERT_TRUE(earlier);
    waitForCards(1);

    Settings::get().setPrivacyEnabled(true);
    createAccount(kNewHolder, kNewFirst, kNewLast);  // the next login gets a new certificate
    EXPECT_EQ(codeOf(showAccount(ctx)), OK);
    ASSERT_EQ(ui.accountDialogs.size(), 1u);
    const CertPtr shown = ui.accountDialogs[0].certificate;
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->isSame(earlier));
    const CertPtr cached = CertCache::instance().findWalletIdentity();
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->isSame(shown));
    EXPECT_FALSE(CertCache::instance().findSession(earlier));
    EXPECT_FALSE(CertCache::instance().findCertificate(earlier));
    waitForCards(1);
    EXPECT_FALSE(inStore(earlier));
    EXPECT_TRUE(timer.running);
    EXPECT_EQ(timer.lastInterval, std::chrono::milliseconds(900000));

    // Leaving the wallet dialog after the code was scanned forgets the wallet login, as the
    // retrieval does.
    ui.walletCancelAfterScan = true;
    EXPECT_EQ(codeOf(showAccount(ctx)), CANCELLED);
    EXPECT_FALSE(CertCache::instance().findWalletIdentity());
    EXPECT_FALSE(timer.running);
    waitForCards(0);
}

TEST_F(WalletOnboardingTest, AccountInfoOfANewcomerRunsTheOnboardingFirst) {
    ui.means = Means::Wallet;
    EXPECT_EQ(codeOf(showAccount(ctx)), OK);
    EXPECT_EQ(ui.wizardSteps.size(), 4u);
    ASSERT_EQ(ui.accountDialogs.size(), 1u);
    ASSERT_TRUE(ui.accountDialogs[0].certificate);
    EXPECT_TRUE(hasAccount(kNewHolder));
    // What the dialog's agreement download gets.
    EXPECT_TRUE(
        anyPageHas(pdfPages(getSignedAgreementFile(ui.accountDialogs[0].session->sessionId())),
                   std::string(kNewFirst) + " " + kNewLast));

    // Leaving the wizard from the account flow cancels the account action.
    removeAccount(kNewHolder);
    ScriptedFlowUi leaving(&cards);
    leaving.consentResult = DialogResult::Cancel;
    FlowContext leavingCtx = context(leaving, cards);
    EXPECT_EQ(codeOf(showAccount(leavingCtx)), CANCELLED);
    EXPECT_TRUE(leaving.accountDialogs.empty());
}

TEST_F(WalletOnboardingTest, DeactivationInTheDialogForgetsEveryCachedIdentityOfThePerson) {
    createAccount(kNewHolder, kNewFirst, kNewLast);
    ui.onAccountInfo = [&](const AccountInfoRequest& request) {
        waitForCards(1);
        Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::Substantial);
        request.deactivate(kNewHolder);
    };
    EXPECT_EQ(codeOf(showAccount(ctx)), OK);
    EXPECT_FALSE(hasAccount(kNewHolder));
    EXPECT_FALSE(CertCache::instance().findWalletIdentity());
    EXPECT_TRUE(Settings::get().isHighSecurityLevel());
    waitForCards(0);
}

// Once the service has deleted the account, the user's certificates go here too, whatever the
// status check afterwards says; a retry on an account already gone finishes that clean-up. Only an
// account that is still there is a failure, with nothing dropped.
TEST_F(WalletOnboardingTest, DeactivationCleansUpOnceTheAccountIsGoneAndOnlyThen) {
    constexpr const char* kDelete = "/srvremotesign/rsign/deleteAccount";
    constexpr const char* kStatus = "/srvremotesign/rsign/getAccountStatus";
    struct Case {
        const char* name;
        std::vector<::ovik::sim::Fault> faults;  // set once the dialog is open
        bool goneBefore;                         // the account was deleted by an earlier attempt
        bool fails;
        bool goneAfter;
    };
    const Case cases[] = {
        {"deleted and confirmed", {}, false, false, true},
        {"status check fails after the deletion", {{kStatus, 500, nullptr}}, false, false, true},
        {"status check unreachable after the deletion",
         {{kStatus, 0, nullptr, 0, true}},
         false,
         false,
         true},
        {"retry on an account already deleted", {}, true, false, true},
        {"deletion answered but the account stays", {{kDelete, 200, ""}}, false, true, false},
        {"deletion refused", {{kDelete, 500, nullptr}}, false, true, false},
        {"deletion refused and status unknown",
         {{kDelete, 500, nullptr}, {kStatus, 503, nullptr}},
         false,
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service().clearFaults();
        createAccount(kNewHolder, kNewFirst, kNewLast);
        ScriptedFlowUi user(&cards);
        std::string failure;
        user.onAccountInfo = [&](const AccountInfoRequest& request) {
            waitForCards(1);
            Settings::get().setAuthenticationSecurityLevel(
                AuthenticationSecurityLevel::Substantial);
            if (c.goneBefore) {
                removeAccount(kNewHolder);
            }
            for (const auto& fault : c.faults) {
                service().setFault(fault);
            }
            try {
                request.deactivate(kNewHolder);
            } catch (const OvikException& e) {
                failure = e.what();
            }
            service().clearFaults();
        };
        FlowContext userCtx = context(user, cards);
        EXPECT_EQ(codeOf(showAccount(userCtx)), OK);
        EXPECT_EQ(!failure.empty(), c.fails) << failure;
        EXPECT_EQ(hasAccount(kNewHolder), !c.goneAfter);
        EXPECT_EQ(static_cast<bool>(CertCache::instance().findWalletIdentity()), c.fails);
        EXPECT_EQ(Settings::get().isHighSecurityLevel(), !c.fails);
        waitForCards(c.fails ? 1 : 0);
        CertCache::instance().clear();
        waitForCards(0);
    }
}

}  // namespace
}  // namespace ovik::pcsign::testing
