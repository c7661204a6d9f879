// The retrieval's eID branches and the virtual-card upkeep, with real cards: pcscd with vpcd
// readers, the card emulator, the eID middleware stand-in and the card monitor, against the test
// service and the virtual reader service.
#include "card_flow_fixture.h"
#include "flows/card_upkeep.h"
#include "tests/support/eventually.h"

namespace ovik::pcsign::testing {
namespace {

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
        EXPECT_TRUE(eventually([&] { return !monitor_->isPresent(bob); }));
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
    CertPtr alice;
    ui->onInsertCard = [&] {
        alice = insertAlice();
        return CardChoice{DialogResult::Ok, alice};
    };
    const SlotResult result = retrieve(*ctx, true);
    ASSERT_EQ(codeOf(result), OK);
    EXPECT_EQ(ui->insertCardCalls, 1);
    EXPECT_EQ(certOf(result)->nationalNumber, kAlice.national);

    card0_.reset();
    ASSERT_TRUE(waitForCard(PcscPeers::kReader0, false));
    // The monitor learns of the removal after PC/SC does; until then the card is still there.
    ASSERT_TRUE(eventually([&] { return !monitor_->isPresent(alice); }));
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
