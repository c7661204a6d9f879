// The retrieval and "Account info" flows, with either means, while the service takes seconds over
// every answer: between the dialogs the GUI thread keeps running its event loop, and each flow
// still ends as it does at the service's normal pace.
#include <wx/utils.h>

#include <functional>
#include <string>

#include "sim/service/pki.h"
#include "tests/gui/harness/gui_harness.h"
#include "tests/integration/flows/flow_env.h"
#include "tests/support/sim_module.h"
#include "ui/framework/busy_wait.h"

namespace ovik::pcsign::testing {
namespace {

using gui_test::StallProbe;

constexpr const char* kWalletHolder = "55000000501";
constexpr const char* kCardHolder = "11000000101";

// The scripted dialogs, with the program's busy wait between them. The scripted wallet dialog
// waits for its polls inside a nested loop too, as the real dialog's modal loop does (its own
// tests measure that dialog).
class BusyFlowUi : public ScriptedFlowUi {
  public:
    using ScriptedFlowUi::ScriptedFlowUi;
    void runBusy(const std::function<void()>& work) override {
        ++busyCalls;
        RunWhileBusy(work);
    }
    WalletOutcome runWallet(const WalletRequest& request) override {
        WalletOutcome outcome;
        RunWhileBusy([&] { outcome = ScriptedFlowUi::runWallet(request); });
        return outcome;
    }
    int busyCalls = 0;
};

// One card in its reader, signing with the holder's key in memory: the flow's card calls cost
// nothing here, so every wait measured is a service call's.
class KeyCard : public CardMgr {
  public:
    explicit KeyCard(TestCert cert)
        : cert_(std::move(cert)), card_(OvikCertificate::create(cert_.der)) {}
    void start() override {}
    void stop() override {}
    std::vector<CertPtr> getCertificates() override { return {card_}; }
    bool getPinpadState(const CertPtr&) override { return false; }
    std::string signHash(const CertPtr&, ByteView hash, std::string) override {
        return ::ovik::sim::signHash(cert_.key.get(),
                                     {reinterpret_cast<const char*>(hash.data()), hash.size()});
    }
    std::string signHashPinpad(const CertPtr&, ByteView) override {
        throw UserCancelledException();
    }
    bool isPresent(const CertPtr& c) override { return c && c->isSame(card_); }
    void addObserver(CardObserver*) override {}
    void removeObserver(CardObserver*) override {}

  private:
    TestCert cert_;
    CertPtr card_;
};

class BusyFlowTest : public FlowTestBase {
  protected:
    void SetUp() override {
        FlowTestBase::SetUp();
        createAccount(kWalletHolder, "Anna", "Veldan");
        createAccount(kCardHolder, "Alice", "Smith");
    }
};

TEST_F(BusyFlowTest, FlowsKeepTheGuiThreadRunningWhileTheServiceIsSlow) {
    constexpr int kDelayMs = 2000;
    enum class Flow { Retrieval, Account };
    struct Case {
        const char* name;
        Flow flow;
        Means means;
    } cases[] = {
        {"retrieval with the wallet", Flow::Retrieval, Means::Wallet},
        {"retrieval with the eID card", Flow::Retrieval, Means::Eid},
        {"account with the wallet", Flow::Account, Means::Wallet},
        {"account with the eID card", Flow::Account, Means::Eid},
    };
    KeyCard card(cardHolder("Alice", "Smith", kCardHolder));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertCache::instance().clear();
        waitForCards(0);
        service().configure({{"answerDelayMs", kDelayMs}});
        BusyFlowUi ui(&card);
        ui.means = c.means;
        FlowContext ctx = context(ui, card);

        StallProbe probe;
        const SlotResult result =
            c.flow == Flow::Retrieval ? retrieve(ctx, false) : showAccount(ctx);
        probe.settle();
        service().configure({{"answerDelayMs", 0}});

        EXPECT_LT(probe.largestGap().count(), kDelayMs / 5) << "ms without an event loop";
        RecordProperty(std::string("largest_stall_ms_") + c.name,
                       std::to_string(probe.largestGap().count()));
        EXPECT_GT(ui.busyCalls, 0);
        EXPECT_FALSE(wxIsBusy()) << "the busy cursor outlived the flow";
        EXPECT_TRUE(ui.errors.empty()) << ui.errors.front().message;
        const std::string holder = c.means == Means::Wallet ? kWalletHolder : kCardHolder;
        if (c.flow == Flow::Retrieval) {
            ASSERT_EQ(codeOf(result), OK);
            ASSERT_TRUE(certOf(result));
            EXPECT_EQ(certOf(result)->nationalNumber, holder);
            EXPECT_EQ(ui.downloaded.size(), 1u);
        } else {
            EXPECT_EQ(codeOf(result), OK);
            ASSERT_EQ(ui.accountDialogs.size(), 1u);
            ASSERT_TRUE(ui.accountDialogs[0].certificate);
            EXPECT_EQ(ui.accountDialogs[0].certificate->nationalNumber, holder);
        }
    }
}

}  // namespace
}  // namespace ovik::pcsign::testing
