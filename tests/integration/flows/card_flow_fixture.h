#pragma once
// The card branches' peers for the flow tests: pcscd with vpcd readers, the card emulator, the eID
// middleware stand-in and the card monitor, against the test service and the virtual reader
// service. Alice's card goes in reader 00 00, Bob's in 00 01; both have an account.
#include "card/card_mgr_impl.h"
#include "card/pkcs11_mgr_impl.h"
#include "flow_env.h"
#include "tests/support/card_events.h"
#include "tests/support/pcsc_peers.h"
#include "tests/support/sim_module.h"
#include "tests/unit/card/pkcs11_support.h"

namespace ovik::pcsign::testing {

struct Holder {
    const char* national;
    const char* first;
    const char* last;
};
constexpr Holder kAlice{"11000000101", "Alice", "Smith"};
constexpr Holder kBob{"22000000201", "Bob", "Jones"};

class CardRetrievalTest : public FlowTestBase {
  protected:
    static const TestCert& holderCert(const Holder& h) {
        static const TestCert alice = cardHolder(kAlice.first, kAlice.last, kAlice.national);
        static const TestCert bob = cardHolder(kBob.first, kBob.last, kBob.national);
        return &h == &kAlice ? alice : bob;
    }

    void SetUp() override {
        FlowTestBase::SetUp();
        sharedPcscd();
        createAccount(kAlice.national, kAlice.first, kAlice.last);
        createAccount(kBob.national, kBob.first, kBob.last);
        writeModule("");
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

    // Alice's card in reader 00 00, Bob's in reader 00 01; `extra` holds further lines of both
    // slots.
    void writeModule(const std::string& extra) {
        module_.configure(
            {{.reader = PcscPeers::kReader0, .cert = &holderCert(kAlice), .extra = extra},
             {.reader = PcscPeers::kReader1, .cert = &holderCert(kBob), .extra = extra}});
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

    SimModule module_;
    EventRecorder events_;
    std::unique_ptr<Pkcs11MgrImpl> pkcs11_;
    std::unique_ptr<CardMgrImpl> monitor_;
    std::unique_ptr<CardSim> card0_, card1_;
    std::unique_ptr<ScriptedFlowUi> ui;
    std::unique_ptr<FlowContext> ctx;
};

}  // namespace ovik::pcsign::testing
