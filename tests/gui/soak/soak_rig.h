#pragma once
// One scrivo process on its real peers (the HTTPS test service, the virtual reader service, pcscd
// with a card of the card emulator and the eID middleware stand-in), driven the way signing tools
// and a user drive it, and measured from the outside through /proc. Used by the soak test (short)
// and the soak benchmark (long).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/hex.h"
#include "tests/support/written_files.h"

namespace ovik::sim {
class TestService;
}
namespace ovik::pcsign::sim {
class VReaderSimProcess;
}

namespace ovik::pcsign::soak {

using testsupport::fromHex;
using testsupport::toHex;

// True when the signature verifies with the certificate's key over the hash.
bool verifies(const std::string& der, const std::string& hash, const std::string& signature);
std::string randomHash();
// True while one of scrivo's dialogs is on the display (the tray icon's small window aside).
bool dialogShown();
// Runs a shell command line, returns its standard output.
std::string runShell(const std::string& command);

enum class Action {
    CachedRetrieval,  // the eID card's certificate from the cache, no window
    BulkSign,         // three documents through the wallet (the service confirms at once)
    ReaderSign,       // a SignHashRequest of the virtual reader service, wallet consent
    FullRetrieval,    // another card in the reader: the PIN typed into scrivo's dialog
};
const char* name(Action action);

// `count` actions in a fixed mix (six cached retrievals, two bulk signings and two reader
// signings in every ten), with a full eID retrieval in place of one of them every `fullEvery`.
std::vector<Action> schedule(int count, int fullEvery);

struct Sample {
    long rssKb = 0;
    int descriptors = 0;
    int threads = 0;
    std::size_t tempFiles = 0;   // in scrivo's TMPDIR
    std::size_t storeFiles = 0;  // in the user's certificate store
};

class Rig {
  public:
    // Starts the peers and scrivo; screenshots of the dialogs it meets go to `shots`. With the
    // card, the card is the user's means (pcscd runs; hold its test lock); without it, the wallet.
    Rig(std::filesystem::path shots, bool withCard);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // The wallet identity (through the home dialog once) and the first card's full retrieval.
    // Throws std::runtime_error with the reason when either fails.
    void prepare();
    // Without the card: the wallet identity by a plain retrieval (the wallet dialog only).
    void prepareWallet();
    // Runs one action; empty on success, else what went wrong.
    std::string run(Action action);
    // Milliseconds of each cached retrieval so far, in order.
    const std::vector<double>& cachedMillis() const { return cachedMillis_; }

    // The smallest figures seen over a short quiet period (threads that just ended a job may
    // still be on their way out).
    Sample quietSample();
    // Samples until descriptors and threads are at most those of `level` (or the limit passes);
    // returns the last sample.
    Sample settleTo(const Sample& level, std::chrono::seconds limit);

    // Everything the tests used that scrivo must never write down.
    std::vector<testing::Secret> secrets() const;
    // What scrivo writes, by kind.
    std::filesystem::path logDir() const;
    std::filesystem::path configDir() const;
    std::filesystem::path runtimeDir() const;
    std::filesystem::path storeDir() const;
    std::filesystem::path tempDir() const;
    // scrivo's standard output (where its debugger output goes on this system).
    std::filesystem::path programOutput() const;
    // The modes its files and folders must have: the runtime folder 0700, log, settings and
    // temporary files for the user alone, no folder writable by others.
    std::vector<testing::ModeRule> writtenModeRules() const;
    pid_t pid() const;
    // The last lines of scrivo's log (for failure messages).
    std::string logTail() const;

    ovik::sim::TestService& service();
    sim::VReaderSimProcess& vreader();
    const std::string& walletCertificate() const;
    // The wallet certificate's DER in a file of the test (for the reader service's "sign").
    std::filesystem::path walletCertificateFile() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
    std::vector<double> cachedMillis_;
};

}  // namespace ovik::pcsign::soak
