#pragma once
// The eID middleware stand-in (sim/pkcs11) as the card tests set it up: its configuration, with one
// slot per card naming the PC/SC reader and the card's certificate and key, written to a private
// folder that SCRIVO_SIM_PKCS11_CONFIG points at. The module reads it again at its next
// initialisation and at every card insertion, so a test may change it between cards.
#include <string>
#include <vector>

#include "tests/support/cert_factory.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign::testing {

struct SimSlot {
    std::string reader = {};
    const TestCert* cert = nullptr;
    std::string pin = "1234";
    int attempts = 3;
    bool pinpad = false;
    std::string pinpadScript = "success:0";
    std::string extra = {};  // further "key = value" lines of the slot
};

// An authentication certificate of a card holder whom the test service knows by these names.
TestCert cardHolder(const std::string& given, const std::string& surname,
                    const std::string& nationalNumber);

class SimModule {
  public:
    SimModule();  // an empty configuration: no slot
    SimModule(const SimModule&) = delete;
    SimModule& operator=(const SimModule&) = delete;

    // Writes the configuration; `module` holds lines of its [module] section. Every call also
    // names a fresh call trace file.
    void configure(const std::vector<SimSlot>& slots, const std::string& module = "");
    // The module's calls since configure, one "name slot rv" line each.
    std::vector<std::string> trace() const;
    // Waits until a line of the trace starts with `prefix`.
    bool waitForTrace(const std::string& prefix) const;

    const TempDir& folder() const { return dir_; }

  private:
    TempDir dir_{"sim_pkcs11"};
    std::string tracePath_;
    int configurations_ = 0;
};

}  // namespace ovik::pcsign::testing
