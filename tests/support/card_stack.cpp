#include "tests/support/card_stack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "card/card_mgr.h"
#include "tests/support/eventually.h"

namespace ovik::pcsign::testing {
namespace {

bool monitorHolds(const std::string& der) {
    for (const auto& c : CardMgr::instance().getCertificates()) {
        if (c->der == der) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Stops the monitor and the cards once every test has run (before the program's pcscd goes, as
// its environment was registered first).
class CardStackEnvironment : public ::testing::Environment {
  public:
    CardStack& stack() { return stack_; }
    void TearDown() override { stack_.shutdown(); }

  private:
    CardStack stack_;
};

CardStack& CardStack::get() {
    // The daemon first, so that its environment is torn down after this one.
    sharedPcscd();
    // GoogleTest owns its environments; the stack lives to the end of the program, like the
    // monitor it feeds.
    static auto* environment = static_cast<CardStackEnvironment*>(
        ::testing::AddGlobalTestEnvironment(new CardStackEnvironment));
    return environment->stack();
}

CardStack::CardStack()
    : alice_(cardHolder("Alice", "Specimen", "11000000101")),
      bob_(cardHolder("Bob", "Specimen", "22000000201")) {
    setenv("SCRIVO_PKCS11_MODULE", SCRIVO_SIM_PKCS11_PATH, 1);
    CardMgr::instance().start();
}

void CardStack::shutdown() {
    CardMgr::instance().stop();
    cards_.clear();
}

CertPtr CardStack::insert(int port, const TestCert& cert) {
    cards_[port] = std::make_unique<CardSim>(port, "eid1");
    if (!eventually([&] { return monitorHolds(cert.der); })) {
        throw std::runtime_error("the card monitor did not read the inserted card");
    }
    for (const auto& c : CardMgr::instance().getCertificates()) {
        if (c->der == cert.der) {
            return c;
        }
    }
    return nullptr;
}

void CardStack::remove(int port, const CertPtr& cert) {
    cards_.erase(port);  // the emulator removes its card as it ends
    if (cert && !eventually([&] { return !CardMgr::instance().isPresent(cert); })) {
        throw std::runtime_error("the card monitor still holds a removed card");
    }
}

void CardStack::removeAll() {
    cards_.clear();
    if (!eventually([] { return CardMgr::instance().getCertificates().empty(); })) {
        throw std::runtime_error("the card monitor still holds removed cards");
    }
}

}  // namespace ovik::pcsign::testing
