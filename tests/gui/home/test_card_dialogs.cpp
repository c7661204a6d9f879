// The card dialogs with the real card monitor: pcscd with vpcd readers, the card emulator and the
// eID middleware stand-in. A card inserted while InsertCardDialog waits ends it with the card; a
// card that is no eID card, or leaves before it was read, sends it back to waiting; a card
// recognised before the flow listened ends the step at once. "Refresh view" lists what the
// readers hold after a card was removed and put back.
#include "card/card_mgr.h"
#include "flows/building_blocks.h"
#include "flows/card_events.h"
#include "home_fixture.h"
#include "tests/support/card_events.h"
#include "tests/support/pcsc_peers.h"
#include "tests/support/sim_module.h"
#include "ui/home/insert_card_dialog.h"
#include "ui/home/reader_selection_dialog.h"
#include "ui/wx_flow_ui.h"

namespace ovik::pcsign::gui_test {
namespace {

using ovik::pcsign::testing::CardEventRecord;
using ovik::pcsign::testing::CardSim;
using ovik::pcsign::testing::EventRecorder;
using ovik::pcsign::testing::PcscPeers;

class CardDialogTest : public DialogTest {
  protected:
    static void SetUpTestSuite() {
        DialogTest::SetUpTestSuite();
        testing::sharedPcscd();
        static const testing::TestCert alice =
            testing::cardHolder("Alice", "Specimen", "33000000301");
        static const testing::TestCert bob = testing::cardHolder("Bob", "Specimen", "66000000601");
        static testing::SimModule module;
        module.configure({{.reader = PcscPeers::kReader0, .cert = &alice},
                          {.reader = PcscPeers::kReader1, .cert = &bob}});
        setenv("SCRIVO_PKCS11_MODULE", SCRIVO_SIM_PKCS11_PATH, 1);
        CardMgr::instance().start();
    }
    static void TearDownTestSuite() {
        CardMgr::instance().stop();
        DialogTest::TearDownTestSuite();
    }
    static bool waitForCards(std::size_t n) {
        return pumpUntil([n] { return CardMgr::instance().getCertificates().size() == n; }, 15000);
    }
};

// Runs with no card in any reader. Creating the CardSim puts an "eid1" card on kTestPort, the
// reader configured with Alice's certificate. The dialog has to end by itself, so its result and
// card come only from the card event.
TEST_F(CardDialogTest, ACardInsertedWhileWaitingEndsTheDialogWithIt) {
    ASSERT_TRUE(waitForCards(0));
    // The third argument false builds the dialog without the skip button and its text, as the two
    // checks below confirm; test 633 passes true and finds the skip button.
    InsertCardDialog dialog(frame, 0, false);
    EXPECT_EQ(byId(&dialog, kInsertSkipId), nullptr);
    EXPECT_EQ(byId(&dialog, kInsertSkipTextId), nullptr);
    EXPECT_EQ(byId<wxStaticText>(&dialog, kInsertTitleId)->GetLabel(),
              "Please insert your eID card.");
    // The host comes from SCRIVO_EID_INFO_HOST, which DialogTest::SetUpTestSuite sets for the
    // whole suite.
    EXPECT_EQ(CardReaderHelpUrl(), "https://eid.test.example/en/question-and-answer");
    CardEventRelay relay(CardMgr::instance());
    dialog.Listen(relay);
    // Declared outside the lambda so the card outlives the modal run and is removed only after the
    // result has been checked.
    std::unique_ptr<CardSim> card;
    const int result = runModal(dialog, [&] {
        // Taken before the card exists, so the picture shows the waiting state.
        screenshot(&dialog, "insert_card");
        card = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
        // Waits for the dialog to end itself. If no card event ends it within 15 s, runModal ends
        // it with -1 and the wxID_OK check below fails instead of hanging.
        pumpUntil([&] { return !dialog.IsModal(); }, 15000);
    });
    EXPECT_EQ(result, wxID_OK);
    ASSERT_TRUE(dialog.GetCard());
    EXPECT_EQ(dialog.GetCard()->nationalNumber, "33000000301");
    card.reset();
    // Waiting for zero certificates leaves the readers empty for the next test.
    EXPECT_TRUE(waitForCards(0));
}

// The dialog hears each card event before the recorder registered after it; the hook it posts
// has run once the queue is settled.
bool nextEventIs(EventRecorder& events, CardEventRecord::Kind kind) {
    // Returns false without settling when there is no event or it is of another kind, so the
    // ASSERT in the caller stops that step at once.
    const auto e = events.next();
    if (!e || e->kind != kind) {
        return false;
    }
    // The dialog's handler has posted its reaction by the time the recorder sees the event;
    // settling runs it before the caller checks the dialog.
    settle();
    return true;
}

TEST_F(CardDialogTest, ACardThatIsNoEidCardOrLeavesUnreadLeavesTheDialogWaiting) {
    ASSERT_TRUE(waitForCards(0));
    // With true the dialog has the skip button, and the test follows whether it is enabled while a
    // card is being read.
    InsertCardDialog dialog(frame, 0, true);
    auto* skip = byId(&dialog, kInsertSkipId);
    ASSERT_NE(skip, nullptr);
    CardEventRelay relay(CardMgr::instance());
    dialog.Listen(relay);
    // Added after the relay, so each event reaches the dialog first; nextEventIs relies on this
    // order.
    EventRecorder events;
    CardMgr::instance().addObserver(&events);
    std::unique_ptr<CardSim> card;
    const int result = runModal(dialog, [&] {
        {
            SCOPED_TRACE("a bank card");
            // A card with the "foreign" ATR is inserted and then reported as unreadable. The
            // dialog must not start reading, and skip stays enabled.
            card = std::make_unique<CardSim>(PcscPeers::kTestPort, "foreign");
            ASSERT_TRUE(nextEventIs(events, CardEventRecord::Inserted));
            ASSERT_TRUE(nextEventIs(events, CardEventRecord::Unreadable));
            EXPECT_FALSE(dialog.IsReading());
            EXPECT_TRUE(skip->IsEnabled());
            screenshot(&dialog, "insert_card_after_bank_card");
            card->remove();
            ASSERT_TRUE(nextEventIs(events, CardEventRecord::Removed));
            EXPECT_TRUE(skip->IsEnabled());
        }
        {
            SCOPED_TRACE("an eID card pulled before it was read");
            // This step calls the dialog's handlers directly with a reader number no real reader
            // uses, so no card manager is involved.
            const ReaderId reader = 42;
            dialog.OnCardInserted(reader);
            EXPECT_TRUE(dialog.IsReading());
            EXPECT_FALSE(skip->IsEnabled());
            // Removal is matched by reader: 43 is not 42, so reading goes on and skip stays
            // disabled.
            dialog.OnCardRemoved(reader + 1);  // another reader's card: still reading
            EXPECT_FALSE(skip->IsEnabled());
            dialog.OnCardRemoved(reader);
            EXPECT_FALSE(dialog.IsReading());
            EXPECT_TRUE(skip->IsEnabled());
        }
        {
            SCOPED_TRACE("then an eID card ends it");
            // The same simulated card goes back in with the eID ATR, and this time its card event
            // ends the dialog.
            card->setAtr("eid1");
            card->insert();
            pumpUntil([&] { return !dialog.IsModal(); }, 15000);
        }
    });
    // Removed before `events` is destroyed at the end of the test, so the card manager keeps no
    // pointer to it.
    CardMgr::instance().removeObserver(&events);
    EXPECT_EQ(result, wxID_OK);
    ASSERT_TRUE(dialog.GetCard());
    EXPECT_EQ(dialog.GetCard()->nationalNumber, "33000000301");
    card.reset();
    EXPECT_TRUE(waitForCards(0));
}

// The card monitor as the flow saw it when the card was recognised just after the flow's first
// look at the readers: that look finds none, every later one the real readers.
class LateCards : public CardMgr {
  public:
    explicit LateCards(CardMgr& real) : real_(real) {}
    void start() override {}
    void stop() override {}
    std::vector<CertPtr> getCertificates() override {
        // looked_ goes 0 to 1 on the first call, which returns an empty list. Every later call,
        // with looked_ at 1 or more, forwards to the real manager.
        return looked_++ == 0 ? std::vector<CertPtr>{} : real_.getCertificates();
    }
    bool getPinpadState(const CertPtr& c) override { return real_.getPinpadState(c); }
    std::string signHash(const CertPtr& c, ByteView hash, std::string pin) override {
        return real_.signHash(c, hash, std::move(pin));
    }
    std::string signHashPinpad(const CertPtr& c, ByteView hash) override {
        return real_.signHashPinpad(c, hash);
    }
    bool isPresent(const CertPtr& c) override { return real_.isPresent(c); }
    void addObserver(CardObserver* o) override { real_.addObserver(o); }
    void removeObserver(CardObserver* o) override { real_.removeObserver(o); }

  private:
    CardMgr& real_;
    int looked_ = 0;
};

class NoTimer : public PrivacyTimerControl {
  public:
    void stop() override {}
    void startOnce(std::chrono::milliseconds) override {}
};

TEST_F(CardDialogTest, ACardRecognisedBeforeTheDialogListensEndsTheStepWithIt) {
    // The flow found no card; the card is recognised before the flow listens for card events.
    ASSERT_TRUE(waitForCards(0));
    auto card = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    ASSERT_TRUE(waitForCards(1));
    // Answers wxID_CANCEL to any modal dialog without showing it. The test expects nothing to be
    // asked, so a shown InsertCardDialog counts as a failure.
    ModalAnswerer skipped(wxID_CANCEL);
    WxFlowUi ui(WxFlowUi::Host{frame, {}, {}, nullptr});
    LateCards cards(CardMgr::instance());
    NoTimer timer;
    FlowContext ctx = defaultFlowContext(ui, timer);
    // A copy of the default context that differs only in the card manager: the flow's first look
    // at the readers finds nothing, though Alice's card is already recognised.
    FlowContext late{
        ctx.ui, cards, ctx.cache, ctx.privacyTimer, ctx.now, ctx.today, ctx.insertVirtualCard};
    const CertPtr chosen = selectCard(late, true);
    EXPECT_TRUE(skipped.asked().empty()) << "the dialog asked for a card in the reader";
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->nationalNumber, "33000000301");
    card.reset();
    EXPECT_TRUE(waitForCards(0));
}

TEST_F(CardDialogTest, RefreshViewFollowsTheReaders) {
    auto alice = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    auto bob = std::make_unique<CardSim>(PcscPeers::kTestPort + 1, "eid1");
    ASSERT_TRUE(waitForCards(2));
    // The last argument is the refresher: it returns whatever the card manager holds when "Refresh
    // view" is clicked.
    ReaderSelectionDialog dialog(frame, CardMgr::instance().getCertificates(), 0, 1,
                                 [] { return CardMgr::instance().getCertificates(); });
    const int result = runModal(dialog, [&] {
        bob->remove();
        // Waiting until the manager has dropped Bob's card before clicking, so the refresh reads
        // the new state.
        ASSERT_TRUE(waitForCards(1));
        click(byId(&dialog, kReaderRefreshId));
        EXPECT_EQ(dialog.GetCards().size(), 1u);
        // A control with id kReaderCardBaseId + 10 exists only while two cards are listed; it
        // reappears after Bob's card is put back.
        EXPECT_EQ(byId(&dialog, kReaderCardBaseId + 10), nullptr);
        screenshot(&dialog, "readers_after_removal");
        bob->insert();
        ASSERT_TRUE(waitForCards(2));
        click(byId(&dialog, kReaderRefreshId));
        EXPECT_EQ(dialog.GetCards().size(), 2u);
        ASSERT_NE(byId(&dialog, kReaderCardBaseId + 10), nullptr);
        screenshot(&dialog, "readers_after_addition");
        click(byId(&dialog, kReaderCardBaseId + 10 + 4));
    });
    EXPECT_EQ(result, wxID_OK);
    ASSERT_TRUE(dialog.GetSelectedCard());
    // The click on kReaderCardBaseId + 10 + 4 ends the dialog with wxID_OK and selects the second
    // listed card.
    EXPECT_EQ(dialog.GetSelectedCard(), dialog.GetCards()[1]);
    alice.reset();
    bob.reset();
    EXPECT_TRUE(waitForCards(0));
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
