// The retrieval with the wallet, the home dialog and the failures that need no card, against the
// test service and the virtual reader service.
#include "flow_env.h"

namespace ovik::pcsign::testing {
namespace {

// National number of the account that SetUp creates; the certificate, the downloaded entry and the
// /control requests are all checked against or aimed at this one holder.
constexpr const char* kWalletHolder = "55000000501";

// Fixture without any card: NoCards gives the flows an empty card source, so every retrieval here
// goes through the service's means, the home dialog and the wallet dialog. The members are built
// in declaration order, so cards must stay above ui, which takes its address, and both must stay
// above ctx, which is built from them.
class WalletRetrievalTest : public FlowTestBase {
  protected:
    // Runs the base setup first, then registers the holder so that a wallet login has an account
    // for the service to issue a certificate to.
    void SetUp() override {
        FlowTestBase::SetUp();
        createAccount(kWalletHolder, "Anna", "Veldan");
    }
    NoCards cards;
    ScriptedFlowUi ui{&cards};
    // The context each test passes to retrieve; a test that needs another UI builds its own
    // context, since a context is tied to one UI.
    FlowContext ctx = context(ui, cards);
};

// With the hide-UI setting, a pipe request is answered at once, before any dialog and before the
// service is asked for its means.
TEST_F(WalletRetrievalTest, PipeRetrievalWithHideUiIsCancelledWithoutAnyWindow) {
    Settings::get().setHideUiForCertificateRetrieval(true);
    const SlotResult result = retrieve(ctx, true);
    EXPECT_EQ(codeOf(result), CANCELLED);
    EXPECT_EQ(ui.windowsShown(), 0);
    // A count of 0 shows that the cancellation comes before the first service call, not after a
    // failed one.
    EXPECT_EQ(service().lastRequest("/srvremotesign/auth/getMeans").at("count").as_int64(), 0);

    // The setting concerns signing tools only: the tray's request shows the home dialog.
    ui.means = Means::None;
    // Means::None makes the scripted home dialog choose nothing, so the tray request reaches the
    // dialog and then cancels.
    EXPECT_EQ(codeOf(retrieve(ctx, false)), CANCELLED);
    EXPECT_EQ(ui.homeRequests.size(), 1u);
}

TEST_F(WalletRetrievalTest, HomeDialogGetsPurposeOriginAndTheServiceMeansAndLeavingItCancels) {
    // The injected getMeans answer replaces the service's own and marks the eID means disabled;
    // the home request must carry that as eidEnabled false while the wallet stays enabled.
    service().setFault({"/srvremotesign/auth/getMeans", 200,
                        R"({"sessionId":"s1","means":[{"mean":"eid","disabled":true},)"
                        R"({"mean":"wallet"}]})",
                        0, false, 1});
    ui.means = Means::None;
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    ASSERT_EQ(ui.homeRequests.size(), 1u);
    // A pipe retrieval, so fromPipe is true; purpose is checked as the value the flow passes for a
    // retrieval.
    EXPECT_EQ(ui.homeRequests[0].purpose, 1);
    EXPECT_TRUE(ui.homeRequests[0].fromPipe);
    EXPECT_TRUE(ui.homeRequests[0].walletEnabled);
    EXPECT_FALSE(ui.homeRequests[0].eidEnabled);
    EXPECT_TRUE(ui.errors.empty());  // a cancellation shows nothing more
}

// A stored authentication method goes straight to its own dialog, but only while the service still
// offers that means.
TEST_F(WalletRetrievalTest, StoredMethodSkipsTheHomeDialogUnlessTheServiceDisablesIt) {
    Settings::get().setAuthenticationMethod(AuthenticationMethod::Wallet);
    const SlotResult first = retrieve(ctx, true);
    ASSERT_EQ(codeOf(first), OK);
    EXPECT_TRUE(ui.homeRequests.empty());
    EXPECT_EQ(ui.walletRequests.size(), 1u);

    // On the second retrieval the service marks the stored wallet means disabled, so the home
    // dialog opens after all and, choosing nothing, cancels.
    service().setFault({"/srvremotesign/auth/getMeans", 200,
                        R"({"sessionId":"s2","means":[{"mean":"wallet","disabled":true}]})", 0,
                        false, 1});
    ui.means = Means::None;
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    EXPECT_EQ(ui.homeRequests.size(), 1u);
}

// Full wallet login from a pipe request: the certificate comes back with its CA chain, is cached
// as the wallet identity with a session, and is put on a virtual card.
TEST_F(WalletRetrievalTest, WalletLoginInstallsTheCertificateAndReturnsItToThePipe) {
    // The scanned state lasts long enough for a poll to see it on a loaded machine, far beyond a
    // poll's interval and its round trip.
    service().configure({{"confirmMs", 3000}});
    const SlotResult result = retrieve(ctx, true);
    ASSERT_EQ(codeOf(result), OK);
    const CertPtr certificate = certOf(result);
    ASSERT_TRUE(certificate);
    // Policy 2 marks the wallet certificate; the card tests expect 1 for eID certificates.
    EXPECT_EQ(certificate->servicePolicy, 2);
    EXPECT_EQ(certificate->nationalNumber, kWalletHolder);
    EXPECT_FALSE(certificate->subCaDer.empty());
    EXPECT_FALSE(certificate->rootCaDer.empty());

    // The wallet identity is the certificate itself, cached with its session.
    CertCache& cache = CertCache::instance();
    const CertPtr identity = cache.findWalletIdentity();
    ASSERT_TRUE(identity);
    EXPECT_TRUE(identity->isSame(certificate));
    EXPECT_TRUE(cache.findSession(identity));
    waitForCards(1);
    EXPECT_TRUE(inStore(certificate));
    // The virtual reader service logs the requests it got; a wallet card is requested with diw=1,
    // where the card flow's request carries diw=0.
    EXPECT_NE(vreader().command("requests").find("diw=1"), std::string::npos);

    // The dialog saw the code scanned and confirmed; a pipe request gets no notification.
    EXPECT_NE(std::find(ui.walletStatuses.begin(), ui.walletStatuses.end(),
                        WalletPollStatus::AuthenticationPending),
              ui.walletStatuses.end());
    EXPECT_TRUE(ui.notifications.empty());
    EXPECT_TRUE(ui.downloaded.empty());
    // One switch back to the foreground after the wallet dialog; the signing tests count one more
    // after a signing.
    EXPECT_EQ(ui.foregroundSwitches, 1);
    EXPECT_FALSE(timer.running);  // privacy mode is off
}

// Tray retrieval with privacy mode on: the notification and the downloaded dialog are both shown,
// and the privacy timer starts with 900000 ms, that is 15 minutes.
TEST_F(WalletRetrievalTest, TrayRetrievalShowsNotificationAndDialogAndStartsThePrivacyTimer) {
    Settings::get().setPrivacyEnabled(true);
    const SlotResult result = retrieve(ctx, false);
    ASSERT_EQ(codeOf(result), OK);
    ASSERT_EQ(ui.notifications.size(), 1u);
    EXPECT_EQ(ui.notifications[0].first, "Certificate Downloaded");
    EXPECT_EQ(ui.notifications[0].second,
              "We have successfully retrieved your certificate.\nYou can now use your active "
              "certificates.");
    ASSERT_EQ(ui.downloaded.size(), 1u);
    EXPECT_EQ(ui.downloaded[0].holderName, "Anna Veldan");
    EXPECT_EQ(ui.downloaded[0].nationalNumber, kWalletHolder);
    // The expiry shown is the certificate's own expiryText, so the dialog and the certificate
    // cannot disagree.
    EXPECT_EQ(ui.downloaded[0].expiry, certOf(result)->expiryText());
    EXPECT_EQ(ui.downloaded[0].means, Means::Wallet);
    EXPECT_TRUE(timer.running);
    EXPECT_EQ(timer.lastInterval, std::chrono::milliseconds(900000));
}

// A second login that yields a different certificate replaces the cached identity, drops the old
// identity's session and swaps the virtual card, so that one card remains.
TEST_F(WalletRetrievalTest, NewWalletLoginReplacesTheCachedWalletIdentity) {
    ASSERT_EQ(codeOf(retrieve(ctx, true)), OK);
    const CertPtr first = CertCache::instance().findWalletIdentity();
    // The service issues a new certificate on its next request.
    service().control(
        "/control/account",
        {{"nationalNumber", kWalletHolder}, {"firstName", "Anna"}, {"lastName", "Veldan"}});
    const SlotResult second = retrieve(ctx, true);
    ASSERT_EQ(codeOf(second), OK);
    EXPECT_FALSE(certOf(second)->isSame(first));
    EXPECT_TRUE(CertCache::instance().findWalletIdentity()->isSame(certOf(second)));
    EXPECT_FALSE(CertCache::instance().findSession(first));
    waitForCards(1);
    EXPECT_FALSE(inStore(first));
    EXPECT_TRUE(inStore(certOf(second)));
}

// The first retrieval caches an identity; the timer is set running by hand so the test can see the
// cancellation stop it.
TEST_F(WalletRetrievalTest, CancellingAfterTheScanForgetsTheWalletIdentity) {
    ASSERT_EQ(codeOf(retrieve(ctx, true)), OK);
    const CertPtr cached = CertCache::instance().findWalletIdentity();
    ASSERT_TRUE(cached);
    Settings::get().setPrivacyEnabled(true);
    timer.running = true;

    // The scripted dialog cancels after the code is scanned: the cached identity, its virtual card
    // and the privacy timer all go, and the cancellation shows no error.
    ui.walletCancelAfterScan = true;
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    EXPECT_FALSE(CertCache::instance().findWalletIdentity());
    EXPECT_FALSE(timer.running);
    waitForCards(0);
    EXPECT_FALSE(inStore(cached));
    EXPECT_TRUE(ui.errors.empty());
}

TEST_F(WalletRetrievalTest, CancellingBeforeTheScanKeepsTheWalletIdentity) {
    ASSERT_EQ(codeOf(retrieve(ctx, true)), OK);
    // A scanMs of 600000 keeps the code unscanned for ten minutes, far beyond the 300 ms the
    // scripted dialog polls before it closes, so the cancellation comes before any scan.
    service().configure({{"scanMs", 600000}});
    ui.walletPollLimit = 300ms;  // the user closes the dialog while the code is still shown
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    EXPECT_TRUE(CertCache::instance().findWalletIdentity());
    // The kept identity keeps its virtual card too.
    waitForCards(1);
}

// The service reports the login as ABORTED in the app: it ends as a plain cancellation, caches
// nothing and shows no error.
TEST_F(WalletRetrievalTest, AbortedInTheAppIsACancellation) {
    service().configure({{"walletOutcome", "ABORTED"}});
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    EXPECT_FALSE(CertCache::instance().findWalletIdentity());
    EXPECT_TRUE(ui.errors.empty());
}

// One parameter row: the suffix of the test name, the failure the service injects, and the code
// that the client and the error dialog must both carry.
struct FailureRow {
    const char* name;
    ::ovik::sim::Fault fault;
    Code code;
    // Compared only when non-zero, as the if in the test body shows.
    std::int32_t detail;  // as shown; 0: not checked
};

class WalletFailureTest : public WalletRetrievalTest,
                          public ::testing::WithParamInterface<FailureRow> {};

// Each row injects its failure, runs a pipe retrieval and expects exactly one error dialog in the
// retrieval context with the row's code.
TEST_P(WalletFailureTest, ShowsTheErrorInTheRetrievalContextAndAnswersTheCode) {
    const FailureRow& row = GetParam();
    service().setFault(row.fault);
    // With a 2 s HTTP timeout, a response delayed by 5000 ms counts as too slow, so the
    // ServiceTooSlow row ends in TIMEOUT quickly; the 20 s value is set back right after retrieve,
    // before any ASSERT can return early and leave it short.
    setHttpTimeout(std::chrono::seconds(2));
    const SlotResult result = retrieve(ctx, true);
    setHttpTimeout(std::chrono::seconds(20));
    EXPECT_EQ(codeOf(result), row.code);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].code, row.code);
    EXPECT_EQ(ui.errors[0].context, kRetrievalContext);
    if (row.detail) {
        EXPECT_EQ(ui.errors[0].detail, row.detail);
    }
}

// The Fault fields used here are the path, the HTTP status, the body, a delay in ms and whether
// the connection is dropped; the lambda names each instantiation after its row.
INSTANTIATE_TEST_SUITE_P(
    Rows, WalletFailureTest,
    ::testing::Values(
        FailureRow{"ServiceUnreachable",
                   ::ovik::sim::Fault{"/srvremotesign/auth/getMeans", 0, nullptr, 0, true, -1},
                   CONNECTIVITY_ERROR, 0},
        FailureRow{"ServiceTooSlow",
                   ::ovik::sim::Fault{"/srvremotesign/wallet/poll", 0, nullptr, 5000, false, -1},
                   TIMEOUT, 0},
        FailureRow{"ServiceErrorOnTheCertificate",
                   ::ovik::sim::Fault{"/srvremotesign/rsign/getSignatureInfo", 500,
                                      R"({"message":"broken"})", 0, false, -1},
                   SERVER_ERROR, 0},
        FailureRow{"ServiceErrorOnTheAccountStatus",
                   ::ovik::sim::Fault{"/srvremotesign/rsign/getAccountStatus", 500,
                                      R"({"message":"broken"})", 0, false, -1},
                   SERVER_ERROR, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// After a good retrieval, a 503 on the certificate request ends in SERVER_ERROR, and that failure
// clears the cached wallet identity and ejects its virtual card, unlike a failure to read the
// versions file.
TEST_F(WalletRetrievalTest, ServerErrorClearsTheCacheAndTheVirtualCards) {
    ASSERT_EQ(codeOf(retrieve(ctx, true)), OK);
    const CertPtr cached = CertCache::instance().findWalletIdentity();
    waitForCards(1);
    service().setFault({"/srvremotesign/rsign/getSignatureInfo", 503, "{}", 0, false, -1});
    EXPECT_EQ(codeOf(retrieve(ctx, true)), SERVER_ERROR);
    EXPECT_FALSE(CertCache::instance().findWalletIdentity());
    waitForCards(0);
    EXPECT_FALSE(inStore(cached));
}

TEST_F(WalletRetrievalTest, HolderWhoMayNotSignGetsNotAllowed) {
    // The service refuses this holder with a code and an English description; the flow answers
    // NOT_ALLOWED with detail 14 and creates no virtual card.
    service().control("/control/refuse",
                      {{"nationalNumber", kWalletHolder},
                       {"code", "DECEASED"},
                       {"descriptions", boost::json::object{{"en", "Not allowed to sign"}}}});
    EXPECT_EQ(codeOf(retrieve(ctx, true)), NOT_ALLOWED);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].detail, 14);
    EXPECT_EQ(virtualCards(), 0);
}

TEST_F(WalletRetrievalTest, NoFreeVirtualReaderGivesNoSlotsAvailable) {
    // The virtual reader service is told to allow no cards, so installing the certificate fails
    // with NO_SLOTS_AVAILABLE after the login.
    vreader().command("maxcards 0");
    EXPECT_EQ(codeOf(retrieve(ctx, true)), NO_SLOTS_AVAILABLE);
    ASSERT_EQ(ui.errors.size(), 1u);
    EXPECT_EQ(ui.errors[0].code, NO_SLOTS_AVAILABLE);
}

// A std::runtime_error is outside the flow's own error types: it still reaches the client as
// INTERNAL_ERROR, and the dialog shows the exception's text with detail 8888.
TEST_F(WalletRetrievalTest, AFailureOutsideTheErrorFamilyIsAnInternalErrorWith8888) {
    struct Throwing : ScriptedFlowUi {
        using ScriptedFlowUi::ScriptedFlowUi;
        Means chooseMeans(const HomeRequest&) override { throw std::runtime_error("boom"); }
    } throwing{&cards};
    // A separate context is needed because ctx is bound to ui, not to this throwing UI.
    FlowContext c = context(throwing, cards);
    EXPECT_EQ(codeOf(retrieve(c, true)), INTERNAL_ERROR);
    ASSERT_EQ(throwing.errors.size(), 1u);
    EXPECT_EQ(throwing.errors[0].message, "boom");
    EXPECT_EQ(throwing.errors[0].detail, 8888);
}

// ---- the update question before the means

class UpdateQuestionTest : public WalletRetrievalTest {
  protected:
    // Replaces the service's versions file with one windows release, 9.0, that suggests an update
    // below suggest and forces one below force; the tests vary only these two thresholds.
    void setVersions(const std::string& suggest, const std::string& force) {
        const std::string body =
            R"({"platforms":{"windows":{"components":{"vaveviri":{"releases":[{"osVersion":{"min":"0"},)"
            R"("version":"9.0","autoUpgrade":{"suggestIfBelow":")" +
            suggest + R"(","forceIfBelow":")" + force +
            R"("},"links":{"locales":{"en":"https://example.org/en","nl":"https://example.org/nl","fr":"https://example.org/fr","de":"https://example.org/de"}}}]}}}}})";
        service().control("/control/versions", {{"body", body}});
    }
    // Puts back the release-less versions file before the base teardown, so a threshold set in one
    // test cannot reach the next.
    void TearDown() override {
        service().control("/control/versions", {{"body", defaultVersions}});
        WalletRetrievalTest::TearDown();
    }
    // The path at which the versions file is served and its requests are counted.
    static constexpr const char* kVersionsPath =
        "/sites/default/files/software/Rivazividozerurod.json";
    // No release for this system: up to date.
    const std::string defaultVersions =
        R"({"platforms":{"windows":{"components":{"vaveviri":{"releases":[]}}}}})";
};

// Thresholds 2.0 and 1.0 make the running version an important update, not a forced one.
// updateAnswer {false, true} declines the link and asks to be reminded later, which sets the
// reminder date 30 days after today.
TEST_F(UpdateQuestionTest, ImportantUpdateSkippedGoesOnAndRemindLaterSilencesItFor30Days) {
    setVersions("2.0", "1.0");
    ctx.today = [] { return std::chrono::year_month_day{std::chrono::year{2026} / 1 / 1}; };
    ui.updateAnswer = {false, true};
    ASSERT_EQ(codeOf(retrieve(ctx, true)), OK);
    ASSERT_EQ(ui.updateQuestions.size(), 1u);
    EXPECT_EQ(ui.updateQuestions[0], UpdateState::Important);
    EXPECT_EQ(Settings::get().getReminderDate(),
              std::chrono::year_month_day{std::chrono::year{2026} / 1 / 31});

    // One day before the reminder date the question stays silent and the retrieval goes on.
    ctx.today = [] { return std::chrono::year_month_day{std::chrono::year{2026} / 1 / 30}; };
    ASSERT_EQ(codeOf(retrieve(ctx, true)), OK);
    EXPECT_EQ(ui.updateQuestions.size(), 1u);

    // On the reminder date the question returns; answering yes opens the English link and cancels
    // the request.
    ctx.today = [] { return std::chrono::year_month_day{std::chrono::year{2026} / 1 / 31}; };
    ui.updateAnswer = {true, false};
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    EXPECT_EQ(ui.updateQuestions.size(), 2u);
    EXPECT_EQ(ui.links, std::vector<std::string>{"https://example.org/en"});
    // Only the two earlier retrievals reached the wallet dialog.
    EXPECT_EQ(ui.walletRequests.size(), 2u);  // the "Yes" stopped before the means
}

// A signing tool that must not show scrivo gets its answer before anything else happens: not even
// an unsupported version's question opens, and the versions file is not fetched.
TEST_F(UpdateQuestionTest, HiddenPipeRequestIsCancelledBeforeTheUpdateQuestion) {
    // Thresholds of 9.0 make the running version unsupported.
    setVersions("9.0", "9.0");
    Settings::get().setHideUiForCertificateRetrieval(true);
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    EXPECT_EQ(ui.windowsShown(), 0);
    // A count of 0: the versions file is not even fetched for a hidden pipe request.
    EXPECT_EQ(service().lastRequest(kVersionsPath).at("count").as_int64(), 0);
}

// The versions file lives on another website than the service (a proxy may answer for it): a
// failure to read it is no failure of the request, which goes on with the status known before,
// and never clears the cache or ejects the virtual cards.
TEST_F(UpdateQuestionTest, UnreadableVersionsFileGoesOnWithTheLastKnownStatus) {
    // A tray retrieval first, so that there is a cached identity and a virtual card for a
    // mishandled failure to remove.
    ASSERT_EQ(codeOf(retrieve(ctx, false)), OK);
    const CertPtr cached = CertCache::instance().findWalletIdentity();
    ASSERT_TRUE(cached);
    waitForCards(1);

    // A missing file, a proxy's refusal page, a proxy login page served with status 200 and a
    // dropped connection: none of them yields a readable versions file.
    const ::ovik::sim::Fault unreadable[] = {
        {kVersionsPath, 404, "gone", 0, false, -1},
        {kVersionsPath, 403, "<html><body>Blocked by your proxy</body></html>", 0, false, -1},
        {kVersionsPath, 200, "<html><body>Sign in to the proxy</body></html>", 0, false, -1},
        {kVersionsPath, 0, nullptr, 0, true, -1},
    };
    for (const auto& fault : unreadable) {
        SCOPED_TRACE(fault.body ? fault.body : "connection dropped");
        service().setFault(fault);
        // Both request origins must carry on: OK, no new error dialog, the identity still cached
        // and still one virtual card.
        for (const bool fromPipe : {true, false}) {
            const std::size_t shownBefore = ui.errors.size();
            EXPECT_EQ(codeOf(retrieve(ctx, fromPipe)), OK);
            EXPECT_EQ(ui.errors.size(), shownBefore);
            EXPECT_TRUE(CertCache::instance().findWalletIdentity());
            EXPECT_EQ(virtualCards(), 1);
        }
    }
    EXPECT_TRUE(ui.updateQuestions.empty());
    service().clearFaults();

    // An unsupported version stays unsupported while the file cannot be read.
    setVersions("9.0", "9.0");
    // With the file readable and unsupported, the request is cancelled; the 503 that follows makes
    // the flow keep that status rather than fall back to up to date.
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    service().setFault({kVersionsPath, 503, "down", 0, false, -1});
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    // Both retrievals asked the question as Unsupported, the second from the status known before.
    EXPECT_EQ(ui.updateQuestions,
              (std::vector<UpdateState>{UpdateState::Unsupported, UpdateState::Unsupported}));
    EXPECT_EQ(service().lastRequest(kVersionsPath).at("count").as_int64(), 2);
    EXPECT_TRUE(CertCache::instance().findWalletIdentity());
}

// An unsupported version cancels every request: declining opens nothing, accepting opens one link,
// and neither answer reaches the home or wallet dialog.
TEST_F(UpdateQuestionTest, UnsupportedVersionServesNoRequestWhateverTheAnswer) {
    setVersions("9.0", "9.0");
    ui.updateAnswer = {false, false};
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    EXPECT_TRUE(ui.links.empty());
    ui.updateAnswer = {true, false};
    EXPECT_EQ(codeOf(retrieve(ctx, true)), CANCELLED);
    EXPECT_EQ(ui.links.size(), 1u);
    EXPECT_TRUE(ui.homeRequests.empty());
    EXPECT_TRUE(ui.walletRequests.empty());
}

}  // namespace
}  // namespace ovik::pcsign::testing
