// The certificate retrieval as a signing tool meets it, measured in one run against the real
// program on its real peers (the HTTPS test service, the virtual reader service, pcscd with a vpcd
// reader, the card emulator and the eID middleware stand-in with a PIN-pad reader, so that the one
// login needs no typing):
//  (a) a cached retrieval (card, session and certificate cached, no window): the client's request
//      end to end, against the peer calls the program makes for it, each made alone here: the
//      versions file, getMeans, the account status, the virtual-card insertion and the store
//      check. The two are measured in turns, so that a load that comes and goes weighs on both.
//  (b) with the means asked each time: from the client's request to the home dialog mapped on the
//      display, less the service calls made before it (the versions file and getMeans, measured
//      alone in turns as well).
// Prints medians and ratios; exits 1 when any request fails, so a short run (--runs 2) shows that
// the whole measurement works. Needs a display (scripts/bench gives it one).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "backend/account_api.h"
#include "backend/auth_api.h"
#include "backend/http_client.h"
#include "backend/update_check.h"
#include "client/scrivo_client.h"
#include "config/settings.h"
#include "ipc/base64.h"
#include "sim/service/test_service.h"
#include "sim/vreader/vreader_fixture.h"
#include "tests/support/cert_factory.h"
#include "tests/support/child_program.h"
#include "tests/support/pcsc_peers.h"
#include "tests/support/temp_dir.h"
#include "vcard/cert_cache_store.h"
#include "vcard/vreader_client.h"

// Last: Xlib defines macros (Bool, Status, None) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace ovik::pcsign;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCardHolder = "33000000301";
constexpr const char* kWalletUser = "55000000501";

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double least(const std::vector<double>& samples) {
    return samples.empty() ? NAN : *std::min_element(samples.begin(), samples.end());
}

double median(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return samples.empty() ? NAN : samples[samples.size() / 2];
}

// Thrown to main, so that the peers and the program are stopped on the way out.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& what) {
    throw Failure(what);
}

struct Certificate {
    std::string der;
    std::string subCaDer;
    std::string rootCaDer;
};

Certificate certificateOf(const client::Result& result) {
    const auto doc = boost::json::parse(result.json).as_object();
    Certificate c;
    c.der = base64Decode(std::string(doc.at("signingCertificate").as_string()));
    const auto& chain = doc.at("certificateChain").as_array();
    if (chain.size() >= 2) {
        c.subCaDer = base64Decode(std::string(chain[0].as_string()));
        c.rootCaDer = base64Decode(std::string(chain[1].as_string()));
    }
    return c;
}

// scrivo as the desktop starts it, from the development run folder (catalogs, images).
class Program {
  public:
    explicit Program(const fs::path& root) : pipe_(root / "run" / "scrivoapp") {
        fs::remove(pipe_);  // a killed instance's socket file
        const int out = ::open((root / "scrivo.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        const fs::path here = fs::current_path();
        fs::current_path(SCRIVO_RUN_DIR);
        child_ = std::make_unique<testsupport::ChildProgram>(
            std::vector<std::string>{SCRIVO_BINARY}, out);
        fs::current_path(here);
        ::close(out);
        for (int i = 0; i < 1200 && !fs::exists(pipe_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!fs::exists(pipe_)) {
            fail("scrivo did not open its application pipe (see " + (root / "scrivo.out").string() +
                 ")");
        }
    }
    ~Program() {
        ::kill(child_->pid(), SIGTERM);
        if (!child_->waitExit(std::chrono::seconds(20))) {
            std::fprintf(stderr, "bench_retrieval: scrivo did not end on SIGTERM\n");
        }
    }

  private:
    fs::path pipe_;
    std::unique_ptr<testsupport::ChildProgram> child_;
};

// Top-level windows as the X server maps them: scrivo's dialogs are titled "scrivo", like the
// tray icon's small window, which the width tells apart.
class MapWatcher {
  public:
    MapWatcher() : display_(XOpenDisplay(nullptr)) {
        if (!display_) {
            fail("no display (run under xvfb-run, as scripts/bench does)");
        }
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
        wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        wmDelete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    }
    ~MapWatcher() { XCloseDisplay(display_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    // Forgets the events so far.
    void drain() {
        XSync(display_, False);
        while (XPending(display_)) {
            XEvent e;
            XNextEvent(display_, &e);
        }
    }

    // The next scrivo dialog mapped within the limit, and when its map was seen.
    std::optional<std::pair<Window, Clock::time_point>> awaitDialog(std::chrono::seconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == MapNotify && isDialog(e.xmap.window)) {
                    return std::pair{e.xmap.window, Clock::now()};
                }
            }
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&p, 1, 50);
        }
        return std::nullopt;
    }

    // As the close box of a window manager would ask.
    void close(Window window) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = window;
        e.xclient.message_type = wmProtocols_;
        e.xclient.format = 32;
        e.xclient.data.l[0] = static_cast<long>(wmDelete_);
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(display_, window, False, NoEventMask, &e);
        XFlush(display_);
    }

  private:
    bool isDialog(Window window) {
        char* name = nullptr;
        bool titled =
            XFetchName(display_, window, &name) && name && std::strcmp(name, "scrivo") == 0;
        if (name) {
            XFree(name);
        }
        XWindowAttributes a;
        return titled && XGetWindowAttributes(display_, window, &a) && a.width > 300;
    }

    Display* display_;
    Atom wmProtocols_ = 0;
    Atom wmDelete_ = 0;
};

// The table goes to the standard output as it was at the start; the backend's debugger lines that
// this process writes there meanwhile go nowhere, as they would on Windows without a debugger.
FILE* table = stdout;

void quietDebugOutput() {
    const int saved = ::dup(1);
    const int null = ::open("/dev/null", O_WRONLY);
    if (saved < 0 || null < 0) {
        return;
    }
    std::fflush(stdout);
    table = ::fdopen(saved, "w");
    ::dup2(null, 1);
    ::close(null);
}

void printRow(const char* what, double ms, double baselineMs) {
    std::fprintf(table, "%-44s %10.2f ms %10.2f ms %8.2f\n", what, ms, baselineMs, ms / baselineMs);
}

}  // namespace

int measure(int runs);

int main(int argc, char** argv) {
    int runs = 30;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: %s [--runs N]\n", argv[0]);
            return 2;
        }
    }
    try {
        return measure(runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_retrieval: %s\n", e.what());
        return 1;
    }
}

int measure(int runs) {
    quietDebugOutput();
    for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                          "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        unsetenv(v);
    }
    sim::ScopedTestFolders folders;
    setenv("SCRIVO_MACHINE_CONFIG_DIR", (folders.root() / "machine").c_str(), 1);
    fs::create_directories(folders.root() / "machine");
    setenv("SCRIVO_PEERS_DIR", (folders.root() / "peers").c_str(), 1);

    ovik::sim::TestService service;
    service.start();
    setenv("SCRIVO_BACKEND_HOST", service.host().c_str(), 1);
    setenv("SCRIVO_VERSIONS_HOST", service.host().c_str(), 1);
    setenv("SCRIVO_EXTRA_CA", service.caPath().c_str(), 1);
    service.control(
        "/control/account",
        {{"nationalNumber", kCardHolder}, {"firstName", "Alice"}, {"lastName", "Specimen"}});
    service.control(
        "/control/account",
        {{"nationalNumber", kWalletUser}, {"firstName", "Anna"}, {"lastName", "Veldan"}});
    // The baseline's own session comes from the wallet, which confirms at once.
    service.configure({{"scanMs", 0}, {"confirmMs", 0}, {"retryAfter", 100}});
    sim::VReaderSimProcess vreader({"--propagation-delay", "20"});

    // The card in a PIN-pad reader whose keypad accepts at once.
    testing::PcscPeers peers;
    peers.start();
    testing::TempDir cardDir("bench_retrieval_card");
    testing::CertSpec spec;
    spec.subject = {{"CN", "Alice Specimen (Authentication)"},
                    {"GN", "Alice"},
                    {"SN", "Specimen"},
                    {"serialNumber", kCardHolder}};
    const testing::TestCert card = testing::makeCert(spec);
    testing::writeFile(cardDir.file("card.pem"), card.pem);
    testing::writeFile(cardDir.file("card.key"), card.keyPem);
    testing::writeFile(cardDir.file("sim.conf"),
                       std::string("[slot]\nid = 1\nreader = ") + testing::PcscPeers::kReader0 +
                           "\ncert = card.pem\nkey = card.key\npin = 1234\npinpad = yes\n"
                           "pinpad_script = success:0\n");
    setenv("SCRIVO_SIM_PKCS11_CONFIG", cardDir.file("sim.conf").c_str(), 1);
    setenv("SCRIVO_PKCS11_MODULE", SCRIVO_SIM_PKCS11_PATH, 1);
    testing::CardSim cardSim(testing::PcscPeers::kTestPort, "eid1");
    if (!testing::waitForCard(testing::PcscPeers::kReader0, true)) {
        fail("pcscd never saw the card");
    }

    Settings::get().setProxyConfig(ProxyConfig::NoProxy);
    if (!initHttpClient()) {
        fail("no HTTP client");
    }
    const AvailableMeans own = getMeans(AuthenticationSecurityLevel::Substantial);
    const std::string poll = getMeanData(own.sessionId, AuthMean::Wallet);
    pollWallet(poll);
    authenticateWithWallet(own.sessionId, poll);
    VirtualReaderClient readerClient;

    // ---- (a) the cached retrieval ----
    Certificate certificate;
    {
        Settings::get().setAuthenticationMethod(AuthenticationMethod::Eid);
        Program scrivo(folders.root());
        // The login: the PIN-pad dialog shows and the keypad answers; then all is cached.
        const client::Result first = client::retrieveSignCertificate(0);
        if (first.code != OK) {
            fail("the first retrieval failed: " + std::to_string(first.code) + " " + first.message);
        }
        certificate = certificateOf(first);
        if (certificate.der.empty()) {
            fail("the first retrieval gave no certificate");
        }
        // Alone, each as the program makes it.
        const std::vector<std::pair<const char*, std::function<void()>>> calls = {
            {"versions file", [] { refreshUpdateStatus(); }},
            {"getMeans", [] { getMeans(AuthenticationSecurityLevel::Substantial); }},
            {"account status",
             [&] {
                 if (!getAccountStatus(own.sessionId, "en").active) {
                     fail("the baseline's account is not active");
                 }
             }},
            {"virtual-card insertion",
             [&] {
                 readerClient.requestInsert(certificate.der, certificate.subCaDer,
                                            certificate.rootCaDer, false);
             }},
            {"store check",
             [&] {
                 if (!isCertificateInStore(certificate.der)) {
                     fail("the certificate is not in the store");
                 }
             }},
        };
        std::vector<std::vector<double>> callSamples(calls.size());
        std::vector<double> sums;
        std::vector<double> endToEnd;
        for (int run = 0; run < runs; ++run) {
            double sum = 0;
            for (std::size_t i = 0; i < calls.size(); ++i) {
                const auto start = Clock::now();
                calls[i].second();
                callSamples[i].push_back(millisSince(start));
                sum += callSamples[i].back();
            }
            sums.push_back(sum);
            const auto start = Clock::now();
            const client::Result cached = client::retrieveSignCertificate(0);
            endToEnd.push_back(millisSince(start));
            if (cached.code != OK || certificateOf(cached).der != certificate.der) {
                fail("a cached retrieval did not answer OK with the certificate: " +
                     std::to_string(cached.code));
            }
        }
        std::fprintf(table, "%d runs, medians\n", runs);
        std::fprintf(table, "%-44s %13s %13s %8s\n", "", "time", "baseline", "ratio");
        for (std::size_t i = 0; i < calls.size(); ++i) {
            std::fprintf(table, "  %-42s %10.2f ms\n", calls[i].first, median(callSamples[i]));
        }
        printRow("(a) cached retrieval / its peer calls", median(endToEnd), median(sums));
        // The fastest of each is the least disturbed by other work on the machine.
        printRow("    fastest of each", least(endToEnd), least(sums));
        std::fprintf(table, "    target: ratio at most 1.50\n");
    }

    // ---- (b) the home dialog ----
    {
        Settings::get().setAuthenticationMethod(AuthenticationMethod::Ask);
        MapWatcher watcher;
        Program scrivo(folders.root());
        std::vector<double> toDialog;
        std::vector<double> before;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            refreshUpdateStatus();
            getMeans(AuthenticationSecurityLevel::Substantial);
            before.push_back(millisSince(start));

            watcher.drain();
            start = Clock::now();
            auto asked =
                std::async(std::launch::async, [] { return client::retrieveSignCertificate(0); });
            const auto shown = watcher.awaitDialog(std::chrono::seconds(60));
            if (!shown) {
                fail("no home dialog was mapped");
            }
            toDialog.push_back(
                std::chrono::duration<double, std::milli>(shown->second - start).count());
            if (run == 0) {
                // What was timed, for a look afterwards (not part of any figure).
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                const std::string shot = (fs::path(SCRIVO_SHOT_DIR) / "home_dialog.png").string();
                fs::create_directories(SCRIVO_SHOT_DIR);
                if (std::system(("import -window root '" + shot + "' 2>/dev/null").c_str()) == 0) {
                    std::fprintf(table, "home dialog as timed: %s\n", shot.c_str());
                }
            }
            watcher.close(shown->first);
            if (asked.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
                fail("closing the home dialog did not end the request");
            }
            const client::Result r = asked.get();
            if (r.code != CANCELLED) {
                fail("a closed home dialog answered " + std::to_string(r.code));
            }
        }
        const double dialog = median(toDialog);
        const double calls = median(before);
        printRow("(b) request to home dialog / calls before it", dialog, calls);
        std::fprintf(table, "    beyond the calls before it: %.2f ms (target under 100 ms)\n",
                     dialog - calls);
        // The program's first dialog also loads the images and fonts once.
        std::fprintf(table, "    first dialog after start: %.2f ms, fastest %.2f ms\n",
                     toDialog.front(), least(toDialog));
    }
    shutdownHttpClient();
    service.stop();
    return 0;
}
