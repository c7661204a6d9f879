/*
 * Keeps one simulated smart-card stack for the whole test program: two holders' certificates and
 * keys are written to files, the PKCS#11 environment variables point at the simulator and its
 * config, then peers_ and the CardMgr monitor are started. configure() rewrites sim.conf with the
 * slots a test wants, insert() and remove() add or drop a CardSim on a port and wait until the
 * monitor agrees, and a gtest environment tears everything down after the last test.
 */
#include "card_stack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "card/card_mgr.h"

namespace ovik::pcsign::testing {
namespace {

using namespace std::chrono_literals;

// The subject carries the name twice, e.g. "Alice Specimen (Authentication)" as CN plus GN "Alice"
// and SN "Specimen", with the number as serialNumber.
TestCert holder(const std::string& given, const std::string& surname, const std::string& number) {
    CertSpec spec;
    spec.subject = {{"CN", given + " " + surname + " (Authentication)"},
                    {"GN", given},
                    {"SN", surname},
                    {"serialNumber", number}};
    return makeCert(spec);
}

// Matches on the exact DER bytes against every certificate the monitor currently lists.
bool monitorHolds(const std::string& der) {
    for (const auto& c : CardMgr::instance().getCertificates()) {
        if (c->der == der) {
            return true;
        }
    }
    return false;
}

// Checks done() before any sleep, so a condition already true returns at once; otherwise polls
// every 10 ms and gives false once the deadline (15 s by default) has passed.
template <class F>
bool waitFor(F done, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

}  // namespace

// Stops the monitor, the cards and pcscd once every test has run.
class CardStackEnvironment : public ::testing::Environment {
  public:
    explicit CardStackEnvironment(CardStack* stack) : stack_(stack) {}
    void TearDown() override { stack_->shutdown(); }

  private:
    CardStack* stack_;
};

// Built once on first use and never deleted; the registered environment's TearDown calls
// shutdown() instead.
CardStack& CardStack::get() {
    static CardStack* stack = [] {
        auto* s = new CardStack;  // lives to the end of the program, like the monitor it feeds
        ::testing::AddGlobalTestEnvironment(new CardStackEnvironment(s));
        return s;
    }();
    return *stack;
}

// The key files, environment variables and an initial sim.conf with no slots exist before peers_
// and the monitor are started.
CardStack::CardStack()
    : alice_(holder("Alice", "Specimen", "11000000101")),
      bob_(holder("Bob", "Specimen", "22000000201")) {
    writeFile(dir_.file("alice.pem"), alice_.pem);
    writeFile(dir_.file("alice.key"), alice_.keyPem);
    writeFile(dir_.file("bob.pem"), bob_.pem);
    writeFile(dir_.file("bob.key"), bob_.keyPem);
    setenv("SCRIVO_PKCS11_MODULE", SCRIVO_SIM_PKCS11_PATH, 1);
    setenv("SCRIVO_SIM_PKCS11_CONFIG", dir_.file("sim.conf").c_str(), 1);
    configure({});
    peers_.start();
    CardMgr::instance().start();
}

CardStack::~CardStack() = default;

// The monitor is stopped first, then the cards, then peers_.
void CardStack::shutdown() {
    CardMgr::instance().stop();
    cards_.clear();
    peers_.stop();
}

// Each call opens a new trace-N.log, so trace() reads only what followed the latest configure.
// Slot ids run from 1 in list order, and any cert other than bob_ is written as alice.
void CardStack::configure(const std::vector<StackSlot>& slots, const std::string& module) {
    tracePath_ = dir_.file("trace-" + std::to_string(++traceCount_) + ".log");
    std::ofstream conf(dir_.file("sim.conf"), std::ios::trunc);
    conf << "[module]\ntrace = " << tracePath_ << "\n" << module << "\n\n";
    int id = 1;
    for (const auto& s : slots) {
        const std::string name = s.cert == &bob_ ? "bob" : "alice";
        conf << "[slot]\nid = " << id++ << "\nreader = " << s.reader << "\ncert = " << name
             << ".pem\nkey = " << name << ".key\npin = " << s.pin << "\nattempts = " << s.attempts
             << "\npinpad = " << (s.pinpad ? "yes" : "no") << "\npinpad_script = " << s.pinpadScript
             << "\n"
             << s.extra << "\n\n";
    }
}

// A missing trace file gives an empty list.
std::vector<std::string> CardStack::trace() const {
    std::ifstream in(tracePath_);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Assigning to the port destroys any card already there. Throws after 15 s without the
// certificate, otherwise returns the monitor's own CertPtr for it.
CertPtr CardStack::insert(int port, const TestCert& cert) {
    cards_[port] = std::make_unique<CardSim>(port, "eid1");
    if (!waitFor([&] { return monitorHolds(cert.der); })) {
        throw std::runtime_error("the card monitor did not read the inserted card");
    }
    for (const auto& c : CardMgr::instance().getCertificates()) {
        if (c->der == cert.der) {
            return c;
        }
    }
    return nullptr;
}

// A null cert erases the card without waiting.
void CardStack::remove(int port, const CertPtr& cert) {
    cards_.erase(port);  // the emulator removes its card as it ends
    if (cert && !waitFor([&] { return !CardMgr::instance().isPresent(cert); })) {
        throw std::runtime_error("the card monitor still holds a removed card");
    }
}

void CardStack::removeAll() {
    cards_.clear();
    if (!waitFor([] { return CardMgr::instance().getCertificates().empty(); })) {
        throw std::runtime_error("the card monitor still holds removed cards");
    }
}

}  // namespace ovik::pcsign::testing
