// The retrieval's eID branches and the virtual-card upkeep, with real cards: pcscd with vpcd
// readers, the card emulator, the eID middleware stand-in and the card monitor, against the test
// service and the virtual reader service.
#include <fstream>

#include "card/card_mgr_impl.h"
#include "card/pkcs11_mgr_impl.h"
#include "flow_env.h"
#include "flows/card_upkeep.h"
#include "tests/integration/card/event_recorder.h"
#include "tests/integration/card/pcsc_peers.h"
#include "tests/unit/card/pkcs11_support.h"

namespace ovik::pcsign::testing {
namespace {

struct Holder {
    const char* national;
    const char* first;
    const char* last;
};
constexpr Holder kAlice{"11000000101", "Alice", "Smith"};
constexpr Holder kBob{"22000000201", "Bob", "Jones"};

class CardRetrievalTest : public FlowTestBase {
  protected:
    static void SetUpTestSuite() {
        peers_ = new PcscPeers;
        peers_->start();
        certA_ = new TestCert(makeCert(spec(kAlice)));
        certB_ = new TestCert(makeCert(spec(kBob)));
    }
    static void TearDownTestSuite() {
        delete peers_;
        delete certA_;
        delete certB_;
    }

    static CertSpec spec(const Holder& h) {
        CertSpec s;
        s.subject = {{"CN", std::string(h.first) + " " + h.last + " (Authentication)"},
                     {"GN", h.first},
                     {"SN", h.last},
                     {"serialNumber", h.national}};
        return s;
    }

    void SetUp() override {
        FlowTestBase::SetUp();
        createAccount(kAlice.national, kAlice.first, kAlice.last);
        createAccount(kBob.national, kBob.first, kBob.last);
        writeFile(dir_.file("a.pem"), certA_->pem);
        writeFile(dir_.file("a.key"), certA_->keyPem);
        writeFile(dir_.file("b.pem"), certB_->pem);
        writeFile(dir_.file("b.key"), certB_->keyPem);
        setenv("SCRIVO_SIM_PKCS11_CONFIG", dir_.file("sim.conf").c_str(), 1);
        writeModule("attempts = 3");
        pkcs11_ = std::make_unique<Pkcs11MgrImpl>(SCRIVO_SIM_PKCS11_PATH);
        monitor_ = std::make_unique<CardMgrImpl>(*pkcs11_);
        monitor_->addObserver(&events_);
        monitor_->start();
        ui = std::make_unique<ScriptedFlowUi>(monitor_.get());
        ui->means = Means::Eid;
        ctx = std::make_unique<FlowContext>(context(*ui, *monitor_));
    }

    void TearDown() override {
        monitor_->stop();
        monitor_->removeObserver(&events_);
        const bool hadCards = card0_ || card1_;
        card0_.reset();
        card1_.reset();
        if (hadCards) {
            EXPECT_TRUE(waitForCard(PcscPeers::kReader0, false));
            EXPECT_TRUE(waitForCard(PcscPeers::kReader1, false));
        }
        FlowTestBase::TearDown();
    }

    // Alice's card in reader 00 00, Bob's in reader 00 01.
    void writeModule(const std::string& extra) {
        std::ofstream conf(dir_.file("sim.conf"), std::ios::trunc);
        int id = 1;
        for (auto [reader, name] :
             {std::pair{PcscPeers::kReader0, "a"}, {PcscPeers::kReader1, "b"}}) {
            conf << "[slot]\nid = " << id++ << "\nreader = " << reader << "\ncert = " << name
                 << ".pem\nkey = " << name << ".key\npin = 1234\n"
                 << extra << "\n\n";
        }
    }

    // Puts the card in and waits until the monitor has read it.
    CertPtr insertAlice() {
        card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
        return awaitRecognized();
    }
    CertPtr insertBob() {
        card1_ = std::make_unique<CardSim>(PcscPeers::kTestPort + 1, "eid1");
        return awaitRecognized();
    }
    CertPtr awaitRecognized() {
        while (auto e = events_.next()) {
            if (e->kind == CardEventRecord::Recognized) {
                return e->certificate;
            }
        }
        ADD_FAILURE() << "the card was not recognised";
        return nullptr;
    }
    CertPtr awaitEjected() {
        while (auto e = events_.next()) {
            if (e->kind == CardEventRecord::Ejected) {
                return e->certificate;
            }
        }
        ADD_FAILURE() << "the card's ejection was not seen";
        return nullptr;
    }

    static PcscPeers* peers_;
    static TestCert* certA_;
    static TestCert* certB_;

    TempDir dir_;
    EventRecorder events_;
    std::unique_ptr<Pkcs11MgrImpl> pkcs11_;
    std::unique_ptr<CardMgrImpl> monitor_;
    std::unique_ptr<CardSim> card0_, card1_;
    std::unique_ptr<ScriptedFlowUi> ui;
    std::unique_ptr<FlowContext> ctx;
};

PcscPeers* CardRetrievalTest::peers_ = nullptr;
TestCert* CardRetrievalTest::certA_ = nullptr;
TestCert* CardRetrievalTest::certB_ = nullptr;

TEST_F(CardRetrievalTest, TrayRetrievalLogsInWithThePinThenReusesTheCachedCertificateForAnHour) {
    service().configure({{"certValiditySeconds", 3600}});
    const CertPtr alice = insertAlice();
    ASSERT_TRUE(alice);

    const SlotResult first = retrieve(*ctx, false);
    ASSERT_EQ(codeOf(first), OK);
    const CertPtr certificate = certOf(first);
    ASSERT_TRUE(certificate);
    EXPECT_EQ(certificate->servicePolicy, 1);
    EXPECT_EQ(certificate->nationalNumber, kAlice.national);
    ASSERT_EQ(ui->pinRequests.size(), 1u);
    EXPECT_EQ(ui->pinRequests[0].purpose, CardSignPurpose::Login);
    EXPECT_EQ(ui->pinRequests[0].prompt, "Enter your PIN to authenticate");
    EXPECT_EQ(ui->pinRequests[0].holderName, alice->displayName);
    EXPECT_FALSE(ui->pinRequests[0].pinpad);
    EXPECT_TRUE(CertCache::instance().findCertificate(alice)->isSame(certificate));
    waitForCards(1);
    EXPECT_TRUE(inStore(certificate));
    EXPECT_NE(vreader().command("requests").find("diw=0"), std::string::npos);
    EXPECT_EQ(ui->notifications.size(), 1u);
    ASSERT_EQ(ui->downloaded.size(), 1u);
    EXPECT_EQ(ui->downloaded[0].means, Means::Eid);

    // The card's virtual card is taken out; the next tray retrieval puts the cached one back
    // without a PIN, and says so.
    ejectVirtualCard(certificate->der);
    waitForCards(0);
    const SlotResult second = retrieve(*ctx, false);
    ASSERT_EQ(codeOf(second), OK);
    EXPECT_TRUE(certOf(second)->isSame(certificate));
    EXPECT_EQ(ui->pinRequests.size(), 1u);
    waitForCards(1);
    EXPECT_EQ(ui->notifications.size(), 2u);
    EXPECT_EQ(ui->downloaded.size(), 2u);
    EXPECT_EQ(service().lastRequest("/srvremotesign/rsign/getSignatureInfo").at("count").as_int64(),
              1);
}

TEST_F(CardRetrievalTest, SessionExpiringInTenMinutesIsDroppedAndThePinAskedAgain) {
    service().configure({{"sessionSeconds", 600}});
    ASSERT_TRUE(insertAlice());
    ASSERT_EQ(codeOf(retrieve(*ctx, true)), OK);
    ASSERT_EQ(codeOf(retrieve(*ctx, true)), OK);
    EXPECT_EQ(ui->pinRequests.size(), 2u);
    // A pipe request is answered without the notification or the dialog.
    EXPECT_TRUE(ui->notifications.empty());
    EXPECT_TRUE(ui->downloaded.empty());
}

TEST_F(CardRetrievalTest, TwoCardsBothCachedAnswerOkWithNoCertificateAndNoWindow) {
    Settings::get().setAuthenticationMethod(AuthenticationMethod::Eid);
    const CertPtr alice = insertAlice();
    const CertPtr bob = insertBob();
    ASSERT_TRUE(alice && bob);
    ui->onSelectReader = [alice](const std::vector<CertPtr>& cards) {
        return CardChoice{DialogResult::Ok, cards[0]->isSame(alice) ? cards[0] : cards[1]};
    };
    ASSERT_EQ(codeOf(retrieve(*ctx, true)), OK);
    ui->onSelectReader = [bob](const std::vector<CertPtr>& cards) {
        return CardChoice{DialogResult::Ok, cards[0]->isSame(bob) ? cards[0] : cards[1]};
    };
    ASSERT_EQ(codeOf(retrieve(*ctx, true)), OK);
    ASSERT_EQ(ui->readerLists.size(), 2u);
    EXPECT_EQ(ui->readerLists[0].size(), 2u);
    waitForCards(2);

    ScriptedFlowUi quiet(monitor_.get());
    FlowContext quietCtx = context(quiet, *monitor_);
    const SlotResult third = retrieve(quietCtx, true);
    ASSERT_TRUE(std::holds_alternative<CertPtr>(third));
    EXPECT_FALSE(certOf(third));
    EXPECT_EQ(quiet.windowsShown(), 0);
    EXPECT_EQ(quiet.foregroundSwitches, 0);

    // From the tray the same situation asks which card.
    quiet.onSelectReader = [](const std::vector<CertPtr>&) { return CardChoice{}; };
    EXPECT_EQ(codeOf(retrieve(quietCtx, false)), CANCELLED);
    EXPECT_EQ(quiet.readerLists.size(), 1u);
}

TEST_F(CardRetrievalTest, ChosenCardPulledBeforeTheLoginIsReportedAsRemoved) {
    const CertPtr alice = insertAlice();
    const CertPtr bob = insertBob();
    ASSERT_TRUE(alice && bob);
    ui->onSelectReader = [&](const std::vector<CertPtr>& cards) {
        card1_.reset();
        EXPECT_TRUE(waitForCard(PcscPeers::kReader1, false));
        for (int i = 0; i < 500 && monitor_->isPresent(bob); ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return CardChoice{DialogResult::Ok, cards[0]->isSame(bob) ? cards[0] : cards[1]};
    };
    EXPECT_EQ(codeOf(retrieve(*ctx, true)), INTERNAL_ERROR);
    ASSERT_EQ(ui->errors.size(), 1u);
    EXPECT_EQ(ui->errors[0].message, "The selected eID card was removed.");
    EXPECT_EQ(ui->errors[0].context, kRetrievalContext);
    EXPECT_TRUE(ui->pinRequests.empty());
}

TEST_F(CardRetrievalTest, PinDialogOutcomes) {
    ASSERT_TRUE(insertAlice());

    ui->pin.clear();  // the user cancels
    EXPECT_EQ(codeOf(retrieve(*ctx, true)), CANCELLED);
    EXPECT_TRUE(ui->errors.empty());

    ui->pin = "1234";
    ui->pinResult = DialogResult::Abort;  // the minute ran out
    EXPECT_EQ(codeOf(retrieve(*ctx, true)), TIMEOUT);
    ASSERT_EQ(ui->errors.size(), 1u);
    EXPECT_EQ(ui->errors[0].message, "PIN entry timed out");
    EXPECT_EQ(ui->errors[0].detail, 2020);
    EXPECT_EQ(ui->errors[0].context, kRetrievalContext);

    // A wrong PIN stays inside the dialog; the user then gives up.
    ui->pinResult = DialogResult::Ok;
    ui->pin = "9999";
    EXPECT_EQ(codeOf(retrieve(*ctx, true)), CANCELLED);
    EXPECT_EQ(ui->errors.size(), 1u);
    EXPECT_EQ(virtualCards(), 0);
}

TEST_F(CardRetrievalTest, CardFailureThatReachesTheFlowIsACardError) {
    writeModule("attempts = 1");
    ASSERT_TRUE(insertAlice());
    ui->pin = "9999";
    ui->pinPassesCardErrors = true;
    EXPECT_EQ(codeOf(retrieve(*ctx, true)), CARD_ERROR);
    ASSERT_EQ(ui->errors.size(), 1u);
    EXPECT_EQ(ui->errors[0].code, CARD_ERROR);
    EXPECT_EQ(ui->errors[0].context, kRetrievalContext);
}

TEST_F(CardRetrievalTest, NoCardAsksForOneAndGoesOnWithTheCardInserted) {
    ui->onInsertCard = [this] { return CardChoice{DialogResult::Ok, insertAlice()}; };
    const SlotResult result = retrieve(*ctx, true);
    ASSERT_EQ(codeOf(result), OK);
    EXPECT_EQ(ui->insertCardCalls, 1);
    EXPECT_EQ(certOf(result)->nationalNumber, kAlice.national);

    card0_.reset();
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, false));
    ui->onInsertCard = [] { return CardChoice{}; };  // "Skip"
    EXPECT_EQ(codeOf(retrieve(*ctx, true)), CANCELLED);
}

TEST_F(CardRetrievalTest,
       RemovingTheCardWhileIdleTakesItsCertificateAwayAndReinsertingBringsItBack) {
    const CertPtr alice = insertAlice();
    const SlotResult result = retrieve(*ctx, true);
    ASSERT_EQ(codeOf(result), OK);
    const CertPtr certificate = certOf(result);
    waitForCards(1);
    ASSERT_TRUE(inStore(certificate));

    // What the application does with the monitor's callbacks, on its GUI thread.
    card0_.reset();
    const CertPtr gone = awaitEjected();
    ASSERT_TRUE(gone && gone->isSame(alice));
    onCardEjected(*ctx, gone, nullptr);
    waitForCards(0);
    EXPECT_FALSE(inStore(certificate));

    card0_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    const CertPtr back = awaitRecognized();
    onCardRecognized(*ctx, back, nullptr);
    waitForCards(1);
    EXPECT_TRUE(inStore(certificate));
    EXPECT_TRUE(ui->errors.empty());

    // The card of a running signing is left to the end of that action...
    card0_.reset();
    const CertPtr leaving = awaitEjected();
    CertPtr actionIdentity = alice;
    CertPtr pending;
    onCardEjected(*ctx, leaving, actionIdentity);
    waitForCards(1);
    // ...which removes its remote certificate once the card has gone.
    upkeepAtIdle(*ctx, actionIdentity, pending);
    EXPECT_FALSE(actionIdentity);
    waitForCards(0);
    EXPECT_FALSE(inStore(certificate));
}

}  // namespace
}  // namespace ovik::pcsign::testing
