// The retrieval and "Account info" flows, with either means, while the service takes seconds over
// every answer: between the dialogs the GUI thread keeps running its event loop, and each flow
// still ends as it does at the service's normal pace.
#include <wx/utils.h>

#include <functional>
#include <string>

#include "tests/gui/flows/busy_flow_ui.h"
#include "tests/gui/harness/gui_harness.h"
#include "tests/integration/flows/flow_env.h"
#include "tests/support/sim_module.h"

namespace ovik::pcsign::testing {
namespace {

using gui_test::StallProbe;

// National numbers of the two holders. Each case expects the holder of its means: the wallet's for
// Means::Wallet and the card's for Means::Eid.
constexpr const char* kWalletHolder = "55000000501";
constexpr const char* kCardHolder = "11000000101";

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
        // Each case starts with no cached certificate and no card in the reader, so no flow reuses
        // what the previous case retrieved.
        CertCache::instance().clear();
        waitForCards(0);
        // Every service answer now takes 2000 ms. The delay is set back to zero right after the
        // flow, so only the flow runs at the slow pace.
        service().configure({{"answerDelayMs", kDelayMs}});
        BusyFlowUi ui(&card);
        ui.means = c.means;
        FlowContext ctx = context(ui, card);

        StallProbe probe;
        const SlotResult result =
            c.flow == Flow::Retrieval ? retrieve(ctx, false) : showAccount(ctx);
        probe.settle();
        service().configure({{"answerDelayMs", 0}});

        // The limit is kDelayMs / 5, which is 400 ms. Any gap longer than that means the GUI
        // thread sat through a large part of a delayed answer without running its event loop.
        EXPECT_LT(probe.largestGap().count(), kDelayMs / 5) << "ms without an event loop";
        RecordProperty(std::string("largest_stall_ms_") + c.name,
                       std::to_string(probe.largestGap().count()));
        // A positive count shows the flow's waits went through runBusy, the program's busy wait,
        // rather than blocking.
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
