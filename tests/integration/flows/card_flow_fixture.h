#pragma once
// The card branches' peers for the flow tests: pcscd with vpcd readers, the card emulator, the eID
// middleware stand-in and the card monitor, against the test service and the virtual reader
// service. Alice's card goes in reader 00 00, Bob's in 00 01; both have an account.
#include <fstream>

#include "card/card_mgr_impl.h"
#include "card/pkcs11_mgr_impl.h"
#include "flow_env.h"
#include "tests/integration/card/event_recorder.h"
#include "tests/integration/card/pcsc_peers.h"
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

    static inline PcscPeers* peers_ = nullptr;
    static inline TestCert* certA_ = nullptr;
    static inline TestCert* certB_ = nullptr;

    TempDir dir_;
    EventRecorder events_;
    std::unique_ptr<Pkcs11MgrImpl> pkcs11_;
    std::unique_ptr<CardMgrImpl> monitor_;
    std::unique_ptr<CardSim> card0_, card1_;
    std::unique_ptr<ScriptedFlowUi> ui;
    std::unique_ptr<FlowContext> ctx;
};

}  // namespace ovik::pcsign::testing
