#pragma once
// Test peers of the card monitor: pcscd with vpcd readers (through scripts/peers) and cards of the
// card emulator inserted into them. A test program shares one daemon (sharedPcscd) across all its
// cases; a case that stops it or changes its readers starts it again as it was.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ovik::pcsign::testing {

using namespace std::chrono_literals;

// pcscd with two vpcd reader pairs:
//   "Test Reader 00 00" (port kTestPort), "Test Reader 00 01" (kTestPort + 1),
//   "OvikX Reader 00 00" (kOvikXPort), "OvikX Reader 00 01" (kOvikXPort + 1).
// Only one pcscd runs per machine: the object holds a machine-wide lock from construction to
// destruction, so that test programs of other runs wait instead of stopping each other's daemon.
class PcscPeers {
  public:
    static constexpr int kTestPort = 35963;
    static constexpr int kOvikXPort = 35965;
    static constexpr const char* kReader0 = "Test Reader 00 00";
    static constexpr const char* kReader1 = "Test Reader 00 01";
    static constexpr const char* kOvikXReader = "OvikX Reader 00 00";

    PcscPeers();
    ~PcscPeers();
    PcscPeers(const PcscPeers&) = delete;
    PcscPeers& operator=(const PcscPeers&) = delete;

    void start();
    // Restarts pcscd with other vpcd readers: FRIENDLYNAME and port of each pair.
    void startWith(const std::vector<std::pair<std::string, int>>& readers);
    void stop();
    bool running() const;
    // Starts it with the standard readers when it is not running with them (after a case
    // stopped it or changed the readers).
    void restore();

  private:
    int lockFd_ = -1;
    std::string confPath_;
    bool standard_ = false;
};

// The test program's pcscd with the standard readers: started on first use, stopped when the
// program's tests have all run (a GoogleTest global environment).
PcscPeers& sharedPcscd();

// A card of scrivo-card-sim in the vpcd reader on port.
class CardSim {
  public:
    // atr: "eid1", "eid2", "foreign" or hexadecimal bytes.
    CardSim(int port, const std::string& atr, bool inserted = true);
    ~CardSim();
    CardSim(const CardSim&) = delete;
    CardSim& operator=(const CardSim&) = delete;

    void insert() { command("insert"); }
    void remove() { command("remove"); }
    void setAtr(const std::string& atr) { command("atr " + atr); }

  private:
    void command(const std::string& line);

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
};

// Waits, through pcscd, until a card is (or is no longer) in the reader. False after the timeout.
bool waitForCard(const std::string& reader, bool present,
                 std::chrono::milliseconds timeout = 15000ms);

}  // namespace ovik::pcsign::testing
