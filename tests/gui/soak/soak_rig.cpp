/*
 * Drives a long soak run of the scrivo program against its simulated peers: the HTTPS test
 * service, an optional simulated card reader with a PKCS#11 module configured by file, and the
 * virtual reader service. The Rig constructor sets up folders, environment, accounts and settings,
 * then starts scrivo and waits for its application pipe. prepare() (with a card) or
 * prepareWallet() (without) must come next, because signing needs the wallet certificate and
 * cached retrievals compare against the current holder's certificate. run() then performs one
 * Action from schedule() and returns an empty string on success or a failure text. Impl keeps the
 * state these steps share: the current holder, every certificate seen, and a sample of hashes and
 * signatures that secrets() reports alongside names, numbers and issued session identifiers;
 * quietSample() and settleTo() read the process's resources from /proc.
 */
#include "tests/gui/soak/soak_rig.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "client/scrivo_client.h"
#include "config/settings.h"
#include "ipc/base64.h"
#include "sim/service/test_service.h"
#include "sim/vreader/vreader_fixture.h"
#include "tests/support/cert_factory.h"
#include "tests/support/child_program.h"
#include "tests/support/eventually.h"
#include "tests/support/hex.h"
#include "tests/support/log_mark.h"
#include "tests/support/pcsc_peers.h"

namespace ovik::pcsign::soak {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Card holders, one per full retrieval (a new card in the reader is the one way to need the PIN
// again while the program keeps its cache), and the wallet app's user. The names and numbers are
// unusual enough that finding one in a file cannot be chance.
struct Holder {
    const char* first;
    const char* last;
    const char* nationalNumber;
    // Typed into the PIN dialog by fullRetrieval; the wallet user's is empty, and secrets() tests
    // its first character to leave it out.
    const char* pin;
};
// Row 0 is the card set up by the constructor and read by prepare(); each full retrieval moves to
// the next row, so seven rows allow at most six card swaps.
constexpr Holder kHolders[] = {
    {"Ysolde", "Brandmeer", "33000000601", "739182"},
    {"Quirijn", "Valkenhorst", "33000000602", "481627"},
    {"Ottoline", "Zwaardecroon", "33000000603", "905318"},
    {"Thibaud", "Quellinck", "33000000604", "362954"},
    {"Maelle", "Oostervelde", "33000000605", "817043"},
    {"Evrard", "Kwakkelsteyn", "33000000606", "540786"},
    {"Sidonie", "Heukelomme", "33000000607", "268417"},
};
constexpr int kHolderCount = sizeof(kHolders) / sizeof(kHolders[0]);
// Not a card holder: this person is registered as an account and given to the service as the
// wallet's identity.
constexpr Holder kWalletUser{"Anneliese", "Vrijdaghen", "55000000609", ""};
// Every simulated card, old or new, goes into this one reader.
constexpr const char* kReader = testing::PcscPeers::kReader0;

std::string readFile(const fs::path& path);

}  // namespace

// Runs the command through popen and collects only its standard output. If popen fails, the result
// is empty. pclose's exit status is not kept, so callers cannot tell a failed command from one
// that printed nothing.
std::string runShell(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[512];
        // Reads in chunks of up to 512 bytes and stops when fread returns 0, at end of output or
        // on an error.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) {
            out.append(buffer, n);
        }
        ::pclose(p);
    }
    return out;
}

namespace {

std::string shell(const std::string& command) {
    return runShell(command);
}

// Reads the whole file as bytes. An unopenable file gives an empty string, because the stream
// iterators start at end.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Makes 32 random bytes, the length of a SHA-256 digest, which the signing actions use as document
// hashes.
std::string randomHash() {
    std::string h(32, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(h.data()), static_cast<int>(h.size()));
    return h;
}

// Parses the DER certificate and checks the signature against the raw hash with its public key,
// with no hashing step in between. Any parse or verify failure gives false. The context and
// certificate are freed on both paths; EVP_PKEY_CTX_free accepts null.
bool verifies(const std::string& der, const std::string& hash, const std::string& signature) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (!x509) {
        return false;
    }
    // X509_get0_pubkey lends the key owned by x509, so only x509 is freed for it.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(x509), nullptr);
    const bool ok =
        ctx && EVP_PKEY_verify_init(ctx) == 1 &&
        EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                        signature.size(), reinterpret_cast<const unsigned char*>(hash.data()),
                        hash.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    X509_free(x509);
    return ok;
}

namespace {

// Finds the "key:" line in /proc/<pid>/status and parses the number after the colon. stol skips
// the leading spaces and stops at the unit, so "VmRSS:   51234 kB" gives 51234. Returns -1 if the
// line is missing or the process is gone.
long statusField(pid_t pid, const std::string& key) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key + ":", 0) == 0) {
            return std::stol(line.substr(key.size() + 1));
        }
    }
    return -1;
}

// A window as xdotool names it, by id string, with its size in pixels.
struct Dialog {
    std::string window;
    int width = 0;
    int height = 0;
};

// scrivo's dialogs are titled "scrivo", like the tray icon's small window.
bool findDialog(Dialog& found) {
    std::istringstream ids(shell("xdotool search --onlyvisible --name '^scrivo$' 2>/dev/null"));
    for (std::string id; ids >> id;) {
        // The --shell form prints KEY=value lines; only WIDTH and HEIGHT are read, and a window
        // without them stays at 0 x 0.
        std::istringstream geometry(shell("xdotool getwindowgeometry --shell " + id));
        Dialog d{id};
        for (std::string line; std::getline(geometry, line);) {
            if (line.rfind("WIDTH=", 0) == 0) {
                d.width = std::stoi(line.substr(6));
            } else if (line.rfind("HEIGHT=", 0) == 0) {
                d.height = std::stoi(line.substr(7));
            }
        }
        // The first match wider than 300 pixels wins, which passes over the tray icon's small
        // window of the same title.
        if (d.width > 300) {
            found = d;
            return true;
        }
    }
    return false;
}

// Polls every 100 ms until a dialog shows or the limit passes, then throws. Inside retrieveWith,
// the exception waits for the pending retrieval before it leaves.
Dialog waitDialog(std::chrono::seconds limit) {
    Dialog d;
    if (testing::eventually([&] { return findDialog(d); }, limit, 100ms)) {
        return d;
    }
    throw std::runtime_error("no scrivo dialog showed");
}

}  // namespace

bool dialogShown() {
    Dialog d;
    return findDialog(d);
}

// Gives report text for an action; "?" is returned only for a value outside the four enumerators.
const char* name(Action action) {
    switch (action) {
        case Action::CachedRetrieval:
            return "cached retrieval";
        case Action::BulkSign:
            return "bulk signing";
        case Action::ReaderSign:
            return "reader signing";
        case Action::FullRetrieval:
            return "full retrieval";
    }
    return "?";
}

// Builds the action list from a ten-step cycle: per ten actions, six cached retrievals, two bulk
// signings and two reader signings. When fullEvery is positive, index i with i % fullEvery ==
// fullEvery / 2 becomes a FullRetrieval instead. For count 20 and fullEvery 10, i = 5 and 15
// replace the cached retrievals there. A fullEvery of 0 or less means no card swaps.
std::vector<Action> schedule(int count, int fullEvery) {
    using A = Action;
    static constexpr Action cycle[] = {
        A::CachedRetrieval, A::BulkSign, A::CachedRetrieval, A::ReaderSign, A::CachedRetrieval,
        A::CachedRetrieval, A::BulkSign, A::CachedRetrieval, A::ReaderSign, A::CachedRetrieval};
    std::vector<Action> out;
    for (int i = 0; i < count; ++i) {
        // fullEvery / 2 puts each swap in the middle of its window of fullEvery actions rather
        // than at its start.
        const bool full = fullEvery > 0 && i % fullEvery == fullEvery / 2;
        out.push_back(full ? A::FullRetrieval : cycle[i % 10]);
    }
    return out;
}

struct Rig::Impl {
    fs::path shots;
    sim::ScopedTestFolders folders;  // first: names the folders in the environment
    ovik::sim::TestService service;
    // False means no reader peers or card; secrets() then leaves out the card holders.
    bool withCard = true;
    std::unique_ptr<testing::PcscPeers> peers;
    std::unique_ptr<testing::CardSim> card;
    std::unique_ptr<sim::VReaderSimProcess> vreader;
    std::unique_ptr<testsupport::ChildProgram> scrivo;
    // Index in kHolders of the card now in the reader; changed only after a full retrieval
    // succeeds.
    int holder = 0;
    std::string eidCertificate;  // the current card holder's remote certificate
    std::string walletCertificate;
    // Written by keepWallet and passed by path to the virtual reader's sign command.
    fs::path walletCertificateFile;
    std::vector<std::string> certificates;  // every remote certificate seen
    // Parallel lists, filled only by the signing actions the counter below selects.
    std::vector<std::string> hashes, signatures;
    // Counts bulk and reader signing actions together; each action whose count before increment is
    // a multiple of 5 keeps its hashes and signatures.
    int signingActions = 0;

    fs::path work() const { return folders.root() / "work"; }

    // Makes a new certificate and key for holder index, writes them as card<index>.pem and .key,
    // and points the reader's slot at them with that holder's PIN. The card certificate's DER is
    // recorded so that secrets() covers it too.
    void writeCardConfig(int index) {
        const Holder& h = kHolders[index];
        testing::CertSpec spec;
        spec.subject = {{"C", "XV"},
                        {"CN", std::string(h.first) + " " + h.last + " (Authentication)"},
                        {"SN", h.last},
                        {"GN", h.first},
                        {"serialNumber", h.nationalNumber}};
        const testing::TestCert cert = testing::makeCert(spec);
        const fs::path dir = work() / "pkcs11";
        fs::create_directories(dir);
        const std::string stem = "card" + std::to_string(index);
        std::ofstream(dir / (stem + ".pem")) << cert.pem;
        std::ofstream(dir / (stem + ".key")) << cert.keyPem;
        // The module reads its file again at the next card insertion; replaced whole, so that
        // it never reads half a file.
        {
            std::ofstream conf(dir / "next.conf", std::ios::trunc);
            conf << "[slot]\nid = 1\nreader = " << kReader << "\ncert = " << stem
                 << ".pem\nkey = " << stem << ".key\npin = " << h.pin << "\n";
        }
        // The new config is renamed over the old one in the same folder, so the old file is
        // replaced in one step.
        fs::rename(dir / "next.conf", dir / "pkcs11.conf");
        // This is the card's own certificate, separate from the remote certificate that
        // fullRetrieval records.
        certificates.push_back(cert.der);
    }

    // Captures the whole root window with ImageMagick's import into shots/<name>.png; errors are
    // discarded.
    void shot(const std::string& name) {
        fs::create_directories(shots);
        shell("import -window root '" + (shots / (name + ".png")).string() + "' 2>/dev/null");
    }

    // A retrieval over the pipe while `interact` plays the user's part.
    client::Result retrieveWith(const std::function<void()>& interact) {
        // The retrieval blocks until the user acts, so it starts on its own thread before interact
        // drives the dialog.
        auto asked =
            std::async(std::launch::async, [] { return client::retrieveSignCertificate(0); });
        try {
            interact();
        } catch (...) {
            // The retrieval is waited for before rethrowing, so its pipe request finishes before
            // the exception unwinds the caller.
            asked.wait();
            throw;
        }
        return asked.get();
    }

    // Returns an empty string when the program was not reached or did not answer OK; callers treat
    // empty as failure. Otherwise it decodes the base64 signingCertificate to DER.
    std::string certificateOf(const client::Result& r) {
        if (!r.reached || r.code != OK) {
            return {};
        }
        const auto doc = boost::json::parse(r.json).as_object();
        return base64Decode(std::string(doc.at("signingCertificate").as_string()));
    }

    // Waits for the PIN dialog, takes an optional screenshot after 500 ms for rendering, focuses
    // the window, types the PIN and presses Return. The certificate must contain the holder's
    // national number bytes, which makeCert put in the subject's serialNumber. Only on success are
    // eidCertificate, certificates and holder updated; otherwise the failure text is returned.
    std::string fullRetrieval(int index, const std::string& shotName) {
        const Holder& h = kHolders[index];
        const client::Result r = retrieveWith([&] {
            const Dialog d = waitDialog(60s);
            if (!shotName.empty()) {
                std::this_thread::sleep_for(500ms);
                shot(shotName + "-pin");
            }
            // If windowactivate fails, the shell's || falls back to plain windowfocus.
            shell("xdotool windowactivate --sync " + d.window +
                  " 2>/dev/null || xdotool windowfocus " + d.window);
            // Types with 40 ms between keystrokes.
            shell(std::string("xdotool type --delay 40 ") + h.pin);
            shell("xdotool key Return");
        });
        const std::string der = certificateOf(r);
        if (der.empty()) {
            return "the retrieval with the PIN answered " + std::to_string(r.code) + " " +
                   r.message;
        }
        if (der.find(h.nationalNumber) == std::string::npos) {
            return "the retrieval gave another holder's certificate";
        }
        eidCertificate = der;
        certificates.push_back(der);
        holder = index;
        return {};
    }

    // The cards the program's card monitor has read so far (its output is line-buffered).
    int cardsRead() const {
        return testing::countLines(readFile(folders.root() / "scrivo.out"),
                                   "Got new certifcate for reader");
    }

    std::string swapCardAndRetrieve(const std::string& shotName) {
        // Holders are used in table order; once the last one is in use, further full retrievals
        // only report failure.
        const int next = holder + 1;
        if (next >= kHolderCount) {
            return "no more card holders for a full retrieval";
        }
        // The config is rewritten only after pcscd sees the reader empty, because the module reads
        // it at the next insertion.
        card->remove();
        if (!testing::waitForCard(kReader, false)) {
            return "the card did not leave the reader";
        }
        writeCardConfig(next);
        // The count is taken before insertion, so the line logged for the new card is what makes
        // it rise.
        const int read = cardsRead();
        card->insert();
        if (!testing::waitForCard(kReader, true)) {
            return "the new card did not reach pcscd";
        }
        // The card monitor reads the new card after pcscd has seen it, and says so.
        if (!testing::eventually([&] { return cardsRead() > read; }, 60s)) {
            return "the program never read the new card";
        }
        return fullRetrieval(next, shotName);
    }

    // Stores the wallet's certificate as DER, adds it to certificates, and writes it to wallet.der
    // for readerSign. If the retrieval failed, it throws with the end of the logs attached.
    void keepWallet(const client::Result& wallet, const Rig& rig) {
        walletCertificate = certificateOf(wallet);
        if (walletCertificate.empty()) {
            throw std::runtime_error("the wallet retrieval answered " +
                                     std::to_string(wallet.code) + " " + wallet.message + "\n" +
                                     rig.logTail());
        }
        certificates.push_back(walletCertificate);
        walletCertificateFile = work() / "wallet.der";
        std::ofstream(walletCertificateFile, std::ios::binary) << walletCertificate;
    }

    // Signs three fresh random hashes with the wallet certificate and checks each signature, in
    // order, against its document. The first action kept is count 0; the next four are not kept,
    // then count 5 is kept, and so on.
    std::string bulkSign() {
        std::vector<client::Document> docs;
        for (int i = 0; i < 3; ++i) {
            docs.push_back({randomHash(), "soak " + std::to_string(i) + ".pdf"});
        }
        const client::Result r = client::bulkSign(walletCertificate, docs);
        if (!r.reached || r.code != OK) {
            return "bulk signing answered " + std::to_string(r.code) + " " + r.message;
        }
        const auto list = boost::json::parse(r.json).as_object().at("signatures").as_array();
        if (list.size() != docs.size()) {
            return "bulk signing gave " + std::to_string(list.size()) + " signatures";
        }
        // The counter rises even when a later check fails and the action returns early.
        const bool keep = signingActions++ % 5 == 0;
        for (std::size_t i = 0; i < docs.size(); ++i) {
            const std::string sig = base64Decode(std::string(list[i].as_string()));
            if (!verifies(walletCertificate, docs[i].hash, sig)) {
                return "a bulk signature does not verify";
            }
            if (keep) {
                hashes.push_back(docs[i].hash);
                signatures.push_back(sig);
            }
        }
        return {};
    }

    // Asks the virtual reader to sign a random hash for the wallet certificate file. It expects
    // "ok code=0 signature=<hex>"; substr(10) drops the ten characters of "signature=". It returns
    // the whole answer when the answer has another shape.
    std::string readerSign() {
        const std::string hash = randomHash();
        const std::string answer =
            vreader->command("sign " + toHex(hash) + " " + walletCertificateFile.string(), 120s);
        std::istringstream in(answer);
        std::string ok, code, signature;
        in >> ok >> code >> signature;
        if (ok != "ok" || code != "code=0" || signature.rfind("signature=", 0) != 0) {
            return "the reader's signing answered: " + answer;
        }
        const std::string sig = fromHex(signature.substr(10));
        if (!verifies(walletCertificate, hash, sig)) {
            return "the reader's signature does not verify";
        }
        // Shares the keep counter with bulkSign, so the sampling runs across both kinds of
        // signing.
        if (signingActions++ % 5 == 0) {
            hashes.push_back(hash);
            signatures.push_back(sig);
        }
        return {};
    }
};

// The order matters: folders and environment come first, then the service and its accounts, then
// the card peers, then the virtual reader, then settings, and scrivo last, so the program finds
// every peer and variable at start.
Rig::Rig(fs::path shots, bool withCard) : impl_(std::make_unique<Impl>()) {
    Impl& m = *impl_;
    m.shots = std::move(shots);
    m.withCard = withCard;
    const fs::path root = m.folders.root();
    fs::create_directories(root / "machine");
    fs::create_directories(root / "tmp");
    fs::create_directories(m.work());
    ::setenv("SCRIVO_MACHINE_CONFIG_DIR", (root / "machine").c_str(), 1);
    // Proxy variables are removed so neither these client calls nor the child inherits a proxy on
    // the way to the local service.
    for (const char* v :
         {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        ::unsetenv(v);
    }

    m.service.start();
    ::setenv("SCRIVO_BACKEND_HOST", m.service.host().c_str(), 1);
    ::setenv("SCRIVO_VERSIONS_HOST", m.service.host().c_str(), 1);
    ::setenv("SCRIVO_EXTRA_CA", m.service.caPath().c_str(), 1);
    // Each card holder and the wallet user become accounts on the service, so any of them can be
    // retrieved.
    for (const Holder& h : kHolders) {
        m.service.control(
            "/control/account",
            {{"nationalNumber", h.nationalNumber}, {"firstName", h.first}, {"lastName", h.last}});
    }
    m.service.control("/control/account", {{"nationalNumber", kWalletUser.nationalNumber},
                                           {"firstName", kWalletUser.first},
                                           {"lastName", kWalletUser.last}});
    // The wallet app scans and confirms as soon as a code is shown.
    m.service.configure({{"scanMs", 20},
                         {"confirmMs", 20},
                         {"retryAfter", 100},
                         {"walletFirstName", kWalletUser.first},
                         {"walletLastName", kWalletUser.last},
                         {"walletNationalNumber", kWalletUser.nationalNumber}});

    // The module's config path is set before writeCardConfig(0) writes it. The constructor fails
    // unless pcscd reports a card in the reader once the card simulator exists.
    if (withCard) {
        ::setenv("SCRIVO_SIM_PKCS11_CONFIG", (m.work() / "pkcs11" / "pkcs11.conf").c_str(), 1);
        ::setenv("SCRIVO_PKCS11_MODULE", SCRIVO_SIM_PKCS11_PATH, 1);
        m.peers = std::make_unique<testing::PcscPeers>();
        m.peers->start();
        m.writeCardConfig(0);
        m.card = std::make_unique<testing::CardSim>(testing::PcscPeers::kTestPort, "eid1");
        if (!testing::waitForCard(kReader, true)) {
            throw std::runtime_error("the card did not reach pcscd");
        }
    }
    m.vreader = std::make_unique<sim::VReaderSimProcess>(
        std::vector<std::string>{"--propagation-delay", "20"});

    // With the card, the card is the user's means: cached retrievals need no window at all.
    Settings::get().setAuthenticationMethod(withCard ? AuthenticationMethod::Eid
                                                     : AuthenticationMethod::Wallet);
    Settings::get().setProxyConfig(ProxyConfig::NoProxy);
    Settings::get().setPrivacyEnabled(false);

    const std::string out = (root / "scrivo.out").string();
    // The child gets this descriptor for its output; the parent closes its copy once the child has
    // started.
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Its own temporary folder, so that whatever it leaves there is counted.
    ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
    const fs::path here = fs::current_path();
    // The working folder is changed only around the launch and set back straight after, as is
    // TMPDIR.
    fs::current_path(SCRIVO_RUN_DIR);
    m.scrivo =
        std::make_unique<testsupport::ChildProgram>(std::vector<std::string>{SCRIVO_BINARY}, fd);
    fs::current_path(here);
    ::unsetenv("TMPDIR");
    ::close(fd);
    const fs::path pipe = root / "run" / "scrivoapp";
    // The application pipe appearing is the readiness signal; it is polled every 20 ms for up to
    // 30 s.
    if (!testing::eventually([&] { return fs::exists(pipe); }, 30s, 20ms)) {
        throw std::runtime_error("scrivo did not open its application pipe");
    }
}

// scrivo stops first, while the peers it talks to are still up; the folders go afterwards, with
// impl_.
Rig::~Rig() {
    Impl& m = *impl_;
    m.scrivo.reset();
    m.vreader.reset();
    m.card.reset();
    if (m.peers) {
        m.peers->stop();
    }
    m.service.stop();
}

// A one-time answer to getMeans offers only the wallet, so the home dialog shows with one choice
// to click. The click point scales with the dialog: at 960 x 760 it is x = 480, y = 760 * 421 /
// 760 = 421. Then holder 0's card is read with its PIN, so this needs a rig built with a card.
void Rig::prepare() {
    Impl& m = *impl_;
    // The wallet identity: the service offers only the wallet once, so the home dialog shows
    // with its one choice, which the user clicks.
    ovik::sim::Fault onlyWallet;
    onlyWallet.path = "/srvremotesign/auth/getMeans";
    onlyWallet.status = 200;
    onlyWallet.body = R"({"sessionId":"soak-home","means":[{"mean":"eid","disabled":true},)"
                      R"({"mean":"wallet","disabled":false}]})";
    onlyWallet.times = 1;
    m.service.setFault(onlyWallet);
    const client::Result wallet = m.retrieveWith([&] {
        const Dialog d = waitDialog(60s);
        std::this_thread::sleep_for(500ms);
        m.shot("soak-home");
        // The "Use Walleto" card of the home dialog (960 x 760 at the default scale).
        const int x = d.width / 2;
        const int y = d.height * 421 / 760;
        shell("xdotool mousemove --window " + d.window + " " + std::to_string(x) + " " +
              std::to_string(y) + " click 1");
    });
    m.keepWallet(wallet, *this);

    if (std::string failure = m.fullRetrieval(0, "soak-first"); !failure.empty()) {
        throw std::runtime_error(failure + "\n" + logTail());
    }
}

// Used without a card: the constructor chose the wallet, and the service confirms on its own, so
// no window is driven.
void Rig::prepareWallet() {
    impl_->keepWallet(client::retrieveSignCertificate(0), *this);
}

ovik::sim::TestService& Rig::service() {
    return impl_->service;
}
sim::VReaderSimProcess& Rig::vreader() {
    return *impl_->vreader;
}
const std::string& Rig::walletCertificate() const {
    return impl_->walletCertificate;
}
fs::path Rig::walletCertificateFile() const {
    return impl_->walletCertificateFile;
}

// Runs one action and returns an empty string on success or a failure text.
std::string Rig::run(Action action) {
    Impl& m = *impl_;
    switch (action) {
        case Action::CachedRetrieval: {
            // Only successful cached retrievals add their time to cachedMillis_, and they must
            // return the current holder's certificate, eidCertificate.
            const auto start = Clock::now();
            const client::Result r = client::retrieveSignCertificate(0);
            const double ms =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            const std::string der = m.certificateOf(r);
            if (der.empty()) {
                return "a cached retrieval answered " + std::to_string(r.code) + " " + r.message;
            }
            if (der != m.eidCertificate) {
                return "a cached retrieval gave another certificate";
            }
            cachedMillis_.push_back(ms);
            return {};
        }
        case Action::BulkSign:
            return m.bulkSign();
        case Action::ReaderSign:
            return m.readerSign();
        case Action::FullRetrieval:
            // An empty shot name means no screenshot during the swap.
            return m.swapCardAndRetrieve("");
    }
    // Reached only for a value outside the four enumerators.
    return "unknown action";
}

// Takes ten readings 100 ms apart, about one second, and keeps each metric's minimum on its own,
// so the result can mix readings and short spikes drop out. Descriptors are the entries in
// /proc/<pid>/fd; an unreadable folder counts 0, and a vanished process gives -1 for RSS and
// threads.
Sample Rig::quietSample() {
    const pid_t p = pid();
    Sample best;
    for (int i = 0; i < 10; ++i) {
        Sample s;
        s.rssKb = statusField(p, "VmRSS");
        s.threads = static_cast<int>(statusField(p, "Threads"));
        std::error_code ec;
        for (auto it = fs::directory_iterator("/proc/" + std::to_string(p) + "/fd", ec);
             !ec && it != fs::directory_iterator(); it.increment(ec)) {
            ++s.descriptors;
        }
        s.tempFiles = testing::countFiles(tempDir());
        s.storeFiles = testing::countFiles(storeDir());
        if (i == 0) {
            best = s;
        } else {
            best.rssKb = std::min(best.rssKb, s.rssKb);
            best.threads = std::min(best.threads, s.threads);
            best.descriptors = std::min(best.descriptors, s.descriptors);
            best.tempFiles = std::min(best.tempFiles, s.tempFiles);
            best.storeFiles = std::min(best.storeFiles, s.storeFiles);
        }
        std::this_thread::sleep_for(100ms);
    }
    return best;
}

// Takes samples until descriptors, threads, temporary files and store files are all at or below
// level, or the limit passes. RSS is not compared. The last sample is returned either way, so the
// caller must check it.
Sample Rig::settleTo(const Sample& level, std::chrono::seconds limit) {
    const auto until = Clock::now() + limit;
    Sample s = quietSample();
    while ((s.descriptors > level.descriptors || s.threads > level.threads ||
            s.tempFiles > level.tempFiles || s.storeFiles > level.storeFiles) &&
           Clock::now() < until) {
        s = quietSample();
    }
    return s;
}

// Lists every value that files must not hold: card holders up to the current one (only with a
// card), the wallet user, and the kept certificates, hashes and signatures. The last three kinds
// carry a third field set to true.
std::vector<testing::Secret> Rig::secrets() const {
    const Impl& m = *impl_;
    std::vector<testing::Secret> out;
    auto person = [&out](const Holder& h) {
        out.push_back({std::string("national number ") + h.nationalNumber, h.nationalNumber});
        out.push_back({std::string("first name ") + h.first, h.first});
        out.push_back({std::string("last name ") + h.last, h.last});
        if (*h.pin) {
            out.push_back({std::string("PIN of ") + h.last, h.pin});
        }
    };
    for (int i = 0; m.withCard && i <= m.holder && i < kHolderCount; ++i) {
        person(kHolders[i]);
    }
    person(kWalletUser);
    for (std::size_t i = 0; i < m.certificates.size(); ++i) {
        out.push_back({"certificate " + std::to_string(i), m.certificates[i], true});
    }
    for (std::size_t i = 0; i < m.hashes.size(); ++i) {
        out.push_back({"hash " + std::to_string(i), m.hashes[i], true});
    }
    for (std::size_t i = 0; i < m.signatures.size(); ++i) {
        out.push_back({"signature " + std::to_string(i), m.signatures[i], true});
    }
    // Every session identifier the service handed out: each is a bearer credential.
    for (const auto& [kind, ids] : impl_->service.control("/control/issued")) {
        for (std::size_t i = 0; i < ids.as_array().size(); ++i) {
            out.push_back({std::string(kind) + " " + std::to_string(i),
                           std::string(ids.as_array()[i].as_string())});
        }
    }
    return out;
}

fs::path Rig::logDir() const {
    return impl_->folders.logs();
}
fs::path Rig::configDir() const {
    return impl_->folders.root() / "config";
}
fs::path Rig::runtimeDir() const {
    return impl_->folders.root() / "run";
}
fs::path Rig::storeDir() const {
    return impl_->folders.store();
}
fs::path Rig::tempDir() const {
    return impl_->folders.root() / "tmp";
}
// The file whose descriptor the child was given at start.
fs::path Rig::programOutput() const {
    return impl_->folders.root() / "scrivo.out";
}

std::vector<testing::ModeRule> Rig::writtenModeRules() const {
    return {{runtimeDir(), 0700, 077, 077},
            {logDir(), 0, 077, 022},
            {configDir(), 0, 077, 022},
            {tempDir(), 0, 077, 022}};
}

// The running scrivo child's process id, which quietSample reads /proc for.
pid_t Rig::pid() const {
    return impl_->scrivo->pid();
}

// Joins every file in the log folder, in directory order, then the program's output, and keeps the
// last 4000 bytes for failure messages. A missing log folder leaves only the output.
std::string Rig::logTail() const {
    std::string all;
    std::error_code ec;
    for (auto it = fs::directory_iterator(logDir(), ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        all += readFile(it->path());
    }
    all += readFile(impl_->folders.root() / "scrivo.out");
    return all.size() > 4000 ? all.substr(all.size() - 4000) : all;
}

}  // namespace ovik::pcsign::soak
