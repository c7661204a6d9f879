#pragma once
// The program's whole card side for tests: the program's pcscd with vpcd readers, cards of the card
// emulator, our eID middleware stand-in as the installed PKCS#11 module, and the program's own card
// monitor (CardMgr::instance()) watching them. One per process, as the monitor is; it holds the
// pcscd resource lock from first use to the end of the test program.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "card/ovik_certificate.h"
#include "tests/support/pcsc_peers.h"
#include "tests/support/sim_module.h"

namespace ovik::pcsign::testing {

class CardStack {
  public:
    static constexpr int kPort0 = PcscPeers::kTestPort;      // "Test Reader 00 00"
    static constexpr int kPort1 = PcscPeers::kTestPort + 1;  // "Test Reader 00 01"

    // Starts everything on first use; stops it when the test program ends.
    static CardStack& get();

    // Holders the remote test service accepts (given name, surname, national number).
    const TestCert& alice() const { return alice_; }
    const TestCert& bob() const { return bob_; }

    // The module's configuration; read again at the next card insertion.
    void configure(const std::vector<SimSlot>& slots, const std::string& module = "") {
        module_.configure(slots, module);
    }
    // The module's calls since configure, one "name slot rv" line each.
    std::vector<std::string> trace() const { return module_.trace(); }
    bool waitForTrace(const std::string& prefix) const { return module_.waitForTrace(prefix); }

    // Inserts a card into the reader on `port` and waits until the monitor has read `cert`.
    CertPtr insert(int port, const TestCert& cert);
    // Pulls the card out of the reader on `port`; with `cert`, waits until the monitor forgot it.
    void remove(int port, const CertPtr& cert = nullptr);
    // Pulls every card and waits until the monitor holds none.
    void removeAll();

    std::string folder() const { return module_.folder().path().string(); }

  private:
    CardStack();
    friend class CardStackEnvironment;
    void shutdown();

    SimModule module_;
    TestCert alice_;
    TestCert bob_;
    std::map<int, std::unique_ptr<CardSim>> cards_;
};

}  // namespace ovik::pcsign::testing
