// The middleware stand-in on real PC/SC: its token is there only while the card emulator's card
// sits in the vpcd reader, and pulling the card during a PIN-pad login ends the login as a
// removal. Needs pcscd (the program's shared daemon) and runs under the pcscd resource lock.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "card/pkcs11_mgr_impl.h"
#include "core/errors.h"
#include "pkcs11_support.h"
#include "tests/support/eventually.h"
#include "tests/support/pcsc_peers.h"
#include "tests/support/sim_module.h"

namespace ovik::pcsign {
namespace {

using testing::bytes;
using testing::PcscPeers;

class PcscModule : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::sharedPcscd();
        module_.configure({{.reader = PcscPeers::kReader0,
                            .cert = &cert(),
                            .pinpad = true,
                            .pinpadScript = "hold"}});
        slot_ = mgr_.getSlots({PcscPeers::kReader0}).at(PcscPeers::kReader0);
    }

    static const testing::TestCert& cert() {
        static const testing::TestCert c = testing::makeCert(testing::CertSpec{});
        return c;
    }

    // A card caught in the middle of its insertion or removal reads as gone (the module may say
    // "removed" while pcscd still settles), so the wait asks again.
    bool present() {
        try {
            return mgr_.getCertificate(slot_)->der == cert().der;
        } catch (const OvikException&) {
            return false;
        }
    }
    // pcscd asks vpcd for the card every few hundred milliseconds.
    bool waitPresent(bool wanted) {
        return testing::eventually([&] { return present() == wanted; }, testing::kPatience,
                                   std::chrono::milliseconds(20));
    }

    testing::SimModule module_;
    Pkcs11MgrImpl mgr_{SCRIVO_SIM_PKCS11_PATH};
    SlotId slot_ = kNoSlot;
};

TEST_F(PcscModule, TokenIsPresentOnlyWhileTheCardIsInTheReader) {
    testing::CardSim card(PcscPeers::kTestPort, "eid1", false);
    EXPECT_FALSE(present());
    card.insert();
    EXPECT_TRUE(waitPresent(true));
    card.remove();
    EXPECT_TRUE(waitPresent(false));
}

TEST_F(PcscModule, PullingTheCardDuringPinpadLoginIsACancellation) {
    testing::CardSim card(PcscPeers::kTestPort, "eid1", false);
    card.insert();
    ASSERT_TRUE(waitPresent(true));
    auto login = std::async(std::launch::async, [&]() -> std::string {
        try {
            mgr_.signHashPinpad(slot_, bytes(std::string(32, 'h')));
            return "signed";
        } catch (const UserCancelledException& e) {
            return "cancelled '" + e.getMessage() + "'";
        } catch (const OvikException& e) {
            return "other " + e.getMessage();
        }
    });
    ASSERT_TRUE(module_.waitForTrace("PinpadWaiting")) << "the keypad never waited";
    EXPECT_EQ(login.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the login ended while the keypad waited";
    card.remove();
    ASSERT_EQ(login.wait_for(testing::kPatience), std::future_status::ready);
    EXPECT_EQ(login.get(), "cancelled 'Card error'");
}

}  // namespace
}  // namespace ovik::pcsign
