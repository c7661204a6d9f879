#pragma once
// The program's whole card side for tests: pcscd with vpcd readers, cards of the card emulator,
// our eID middleware stand-in as the installed PKCS#11 module, and the program's own card monitor
// (CardMgr::instance()) watching them. One per process, as the monitor is; it holds the pcscd
// resource lock from first use to the end of the test program.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "card/ovik_certificate.h"
#include "pcsc_peers.h"
#include "tests/unit/card/pkcs11_support.h"

namespace ovik::pcsign::testing {

struct StackSlot {
    std::string reader = {};
    const TestCert* cert = nullptr;
    std::string pin = "1234";
    int attempts = 3;
    bool pinpad = false;
    std::string pinpadScript = "success:0";
    std::string extra = {};  // further "key = value" lines of the slot
};

class CardStack {
  public:
    static constexpr int kPort0 = PcscPeers::kTestPort;      // "Test Reader 00 00"
    static constexpr int kPort1 = PcscPeers::kTestPort + 1;  // "Test Reader 00 01"

    // Starts everything on first use; stops it when the test program ends.
    static CardStack& get();

    // Holders the remote test service accepts (given name, surname, national number).
    const TestCert& alice() const { return alice_; }
    const TestCert& bob() const { return bob_; }

    // Writes the module's configuration; read again at the next card insertion. `module` holds
    // lines of its [module] section. Every call also names a fresh call trace file.
    void configure(const std::vector<StackSlot>& slots, const std::string& module = "");
    // The module's calls since configure, one "name slot rv" line each.
    std::vector<std::string> trace() const;

    // Inserts a card into the reader on `port` and waits until the monitor has read `cert`.
    CertPtr insert(int port, const TestCert& cert);
    // Pulls the card out of the reader on `port`; with `wait`, until the monitor forgot `cert`.
    void remove(int port, const CertPtr& cert = nullptr);
    // Pulls every card and waits until the monitor holds none.
    void removeAll();

    std::string folder() const { return dir_.path().string(); }

  private:
    CardStack();
    ~CardStack();
    friend class CardStackEnvironment;
    void shutdown();

    TempDir dir_;
    PcscPeers peers_;
    TestCert alice_;
    TestCert bob_;
    std::string tracePath_;
    int traceCount_ = 0;
    std::map<int, std::unique_ptr<CardSim>> cards_;
};

}  // namespace ovik::pcsign::testing
