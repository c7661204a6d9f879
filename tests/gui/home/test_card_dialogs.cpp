// The card dialogs with the real card monitor: pcscd with vpcd readers, the card emulator and the
// eID middleware stand-in. A card inserted while InsertCardDialog waits ends it with the card;
// "Refresh view" lists what the readers hold after a card was removed and put back.
#include <fstream>

#include "card/card_mgr.h"
#include "home_fixture.h"
#include "tests/integration/card/pcsc_peers.h"
#include "tests/support/cert_factory.h"
#include "ui/home/insert_card_dialog.h"
#include "ui/home/reader_selection_dialog.h"

namespace ovik::pcsign::gui_test {
namespace {

using ovik::pcsign::testing::CardSim;
using ovik::pcsign::testing::PcscPeers;

class CardDialogTest : public DialogTest {
  protected:
    static void SetUpTestSuite() {
        DialogTest::SetUpTestSuite();
        peers() = new PcscPeers;
        peers()->start();
        const std::pair<const char*, const char*> holders[] = {{"a", "Alice"}, {"b", "Bob"}};
        std::ofstream conf(dir() + "/sim.conf");
        int id = 1;
        for (auto [file, name] : holders) {
            testing::CertSpec spec;
            spec.subject = {{"CN", std::string(name) + " Specimen (Authentication)"},
                            {"SN", "Specimen"},
                            {"GN", name},
                            {"serialNumber", id == 1 ? "33000000301" : "66000000601"}};
            testing::TestCert cert = testing::makeCert(spec);
            testing::writeFile(dir() + "/" + file + ".pem", cert.pem);
            testing::writeFile(dir() + "/" + file + ".key", cert.keyPem);
            conf << "[slot]\nid = " << id
                 << "\nreader = " << (id == 1 ? PcscPeers::kReader0 : PcscPeers::kReader1)
                 << "\ncert = " << dir() << "/" << file << ".pem\nkey = " << dir() << "/" << file
                 << ".key\npin = 1234\npinpad = no\n\n";
            ++id;
        }
        conf.close();
        setenv("SCRIVO_SIM_PKCS11_CONFIG", (dir() + "/sim.conf").c_str(), 1);
        setenv("SCRIVO_PKCS11_MODULE", SCRIVO_SIM_PKCS11_PATH, 1);
        CardMgr::instance().start();
    }
    static void TearDownTestSuite() {
        CardMgr::instance().stop();
        delete peers();
        DialogTest::TearDownTestSuite();
    }
    static PcscPeers*& peers() {
        static PcscPeers* p = nullptr;
        return p;
    }
    void SetUp() override {
        useCardMonitor_ = true;
        DialogTest::SetUp();
    }

    static bool waitForCards(std::size_t n) {
        return pumpUntil([n] { return CardMgr::instance().getCertificates().size() == n; }, 15000);
    }
};

TEST_F(CardDialogTest, ACardInsertedWhileWaitingEndsTheDialogWithIt) {
    ASSERT_TRUE(waitForCards(0));
    InsertCardDialog dialog(frame, 0, false);
    EXPECT_EQ(byId(&dialog, kInsertSkipId), nullptr);
    EXPECT_EQ(byId(&dialog, kInsertSkipTextId), nullptr);
    EXPECT_EQ(byId<wxStaticText>(&dialog, kInsertTitleId)->GetLabel(),
              "Please insert your eID card.");
    EXPECT_EQ(CardReaderHelpUrl(), "https://eid.test.example/en/question-and-answer");
    CardMgr::instance().addObserver(&dialog);
    std::unique_ptr<CardSim> card;
    const int result = runModal(dialog, [&] {
        screenshot(&dialog, "insert_card");
        card = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
        pumpUntil([&] { return !dialog.IsModal(); }, 15000);
    });
    EXPECT_EQ(result, wxID_OK);
    ASSERT_TRUE(dialog.GetCard());
    EXPECT_EQ(dialog.GetCard()->nationalNumber, "33000000301");
    card.reset();
    EXPECT_TRUE(waitForCards(0));
}

TEST_F(CardDialogTest, RefreshViewFollowsTheReaders) {
    auto alice = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
    auto bob = std::make_unique<CardSim>(PcscPeers::kTestPort + 1, "eid1");
    ASSERT_TRUE(waitForCards(2));
    ReaderSelectionDialog dialog(frame, CardMgr::instance().getCertificates(), 0, 1);
    const int result = runModal(dialog, [&] {
        bob->remove();
        ASSERT_TRUE(waitForCards(1));
        click(byId(&dialog, kReaderRefreshId));
        EXPECT_EQ(dialog.GetCards().size(), 1u);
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
    EXPECT_EQ(dialog.GetSelectedCard(), dialog.GetCards()[1]);
    alice.reset();
    bob.reset();
    EXPECT_TRUE(waitForCards(0));
}

}  // namespace
}  // namespace ovik::pcsign::gui_test
