#pragma once
// The flows' dialogs scripted, with the program's own busy wait between them, and a card that
// signs in memory: what the responsiveness test and bench run the flows with, so that every wait
// they measure is a service call's.
#include <functional>
#include <string>
#include <utility>

#include "card/card_mgr.h"
#include "sim/service/pki.h"
#include "tests/integration/flows/scripted_flow_ui.h"
#include "tests/support/cert_factory.h"
#include "ui/framework/busy_wait.h"

namespace ovik::pcsign::testing {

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

}  // namespace ovik::pcsign::testing
