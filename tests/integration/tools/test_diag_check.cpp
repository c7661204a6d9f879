// scrivo-diag check as a help desk runs it: every peer up gives an all-ok report and exit status 0;
// each peer taken away in turn makes its own line say what is wrong, and the status is not 0.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "config/settings.h"
#include "sim/service/test_service.h"
#include "sim/vreader/vreader_fixture.h"
#include "tests/support/cert_factory.h"
#include "tests/support/pcsc_peers.h"

namespace ovik::pcsign::testing {
namespace {

// The holder's national number must never reach the report.
constexpr char kNationalNumber[] = "88000000801";

// Result of one run of the check tool. status stays -1 when the pipe cannot be opened or the child
// did not exit normally, so a crash never passes as status 0.
struct CheckRun {
    int status = -1;
    std::vector<std::string> lines;
    std::string output;

    // The line about subject, or empty.
    std::string line(const std::string& subject) const {
        for (const auto& l : lines) {
            auto colon = l.find(": ");
            // Lines without ": " carry no subject (such as the closing "all checks ok") and are
            // skipped.
            if (colon == std::string::npos) {
                continue;
            }
            auto start = l.find_first_not_of(' ', l.find(' '));
            if (start != std::string::npos && l.compare(start, colon - start, subject) == 0) {
                return l;
            }
        }
        // No match gives an empty string, so both ok() and problem() are false for an unknown
        // subject.
        return {};
    }
    // rfind(prefix, 0) == 0 is a starts-with test: the line's status word must come first.
    bool ok(const std::string& subject) const { return line(subject).rfind("ok ", 0) == 0; }
    bool problem(const std::string& subject) const {
        return line(subject).rfind("problem ", 0) == 0;
    }
};

// Runs the built tool through the shell and collects its whole standard output before pclose. The
// output must be read to its end first; pclose then waits for the child and gives its wait status.
CheckRun runCheck() {
    CheckRun run;
    // The program's own diagnostic lines go to standard error; the report alone is read here.
    std::string command = std::string(SCRIVO_DIAG_PATH) + " check 2>/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        return run;
    }
    char buffer[4096];
    std::size_t got;
    // fread returns 0 at end of file or on error, which ends the loop.
    while ((got = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        run.output.append(buffer, got);
    }
    int status = ::pclose(pipe);
    // A child killed by a signal has no exit code; it is mapped to -1, which the tests treat as
    // non-zero.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(run.output);
    // getline drops each '\n'. A last line without a trailing newline is still kept, so
    // lines.back() is the final report line.
    for (std::string l; std::getline(in, l);) {
        run.lines.push_back(l);
    }
    return run;
}

// A loopback port where nothing listens.
int closedPort() {
    // sin_port stays 0 from the value-initialisation, so bind lets the kernel choose a free port.
    // getsockname reads that port back, and close frees it again with nothing listening.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Starts every peer the check looks at, so that each test only has to take away one of them.
class DiagCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        // Proxy variables from the host would steer the tool's connections; clearing them makes
        // the proxy line depend only on the settings a test writes.
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            ::unsetenv(v);
        }
        ::setenv("SCRIVO_MACHINE_CONFIG_DIR", (folders_.root() / "machine").c_str(), 1);

        // The holder's national number goes into serialNumber, so the card line has something it
        // must not print.
        CertSpec spec;
        spec.subject = {{"CN", "Dora Diagnostic (Authentication)"},
                        {"GN", "Dora"},
                        {"SN", "Diagnostic"},
                        {"serialNumber", kNationalNumber}};
        holder_ = makeCert(spec);
        const auto dir = folders_.root();
        writeFile((dir / "dora.pem").string(), holder_.pem);
        writeFile((dir / "dora.key").string(), holder_.keyPem);
        // The simulated slot sits in reader kReader0 with pinpad = yes, which is why the PIN-pad
        // line must name that reader.
        writeFile((dir / "sim.conf").string(),
                  "[module]\n\n[slot]\nid = 3\nreader = " + std::string(PcscPeers::kReader0) +
                      "\ncert = dora.pem\nkey = dora.key\npin = 1234\npinpad = yes\n");
        ::setenv("SCRIVO_PKCS11_MODULE", SCRIVO_SIM_PKCS11_PATH, 1);
        ::setenv("SCRIVO_SIM_PKCS11_CONFIG", (dir / "sim.conf").c_str(), 1);

        // A previous test may have stopped the shared PC/SC daemon; restore brings it back before
        // the card is inserted.
        sharedPcscd().restore();
        card_ = std::make_unique<CardSim>(PcscPeers::kTestPort, "eid1");
        // The card must be seen by PC/SC before the check runs, or the card line would be a
        // problem.
        ASSERT_TRUE(waitForCard(PcscPeers::kReader0, true));

        // The service must be started before its host and CA path are read into the environment.
        service_.start();
        ::setenv("SCRIVO_BACKEND_HOST", service_.host().c_str(), 1);
        ::setenv("SCRIVO_VERSIONS_HOST", service_.host().c_str(), 1);
        ::setenv("SCRIVO_EXTRA_CA", service_.caPath().c_str(), 1);

        vreader_.emplace();
    }

    // The virtual reader and card are taken away first. The wait for the card to leave is only
    // possible while the daemon runs, because PcscServiceStopped stops it.
    void TearDown() override {
        vreader_.reset();
        card_.reset();
        if (sharedPcscd().running()) {
            EXPECT_TRUE(waitForCard(PcscPeers::kReader0, false));
        }
    }

    // Every line but the one about subject (and those that depend on it) stays ok.
    void expectOnlyProblems(const CheckRun& run, const std::vector<std::string>& subjects) {
        // Any failing check must make the status non-zero.
        EXPECT_NE(run.status, 0) << run.output;
        for (const auto& l : run.lines) {
            // Only problem lines are judged; a subject in the list is allowed to fail, not
            // required to.
            if (l.rfind("problem ", 0) != 0) {
                continue;
            }
            bool expected = false;
            for (const auto& s : subjects) {
                // The match is " subject: " anywhere in the line. A subject such as "eID cards"
                // therefore also covers its dependent lines, as long as the name appears followed
                // by ": ".
                expected = expected || l.find(" " + s + ": ") != std::string::npos;
            }
            EXPECT_TRUE(expected) << "unexpected problem: " << l;
        }
        // Also checked on failure paths, since error text could quote the certificate.
        EXPECT_EQ(run.output.find(kNationalNumber), std::string::npos) << run.output;
    }

    sim::ScopedTestFolders folders_;
    TestCert holder_;
    std::unique_ptr<CardSim> card_;
    ovik::sim::TestService service_;
    // An optional, so a test can end the virtual reader service early with reset().
    std::optional<sim::VReaderSimProcess> vreader_;
};

TEST_F(DiagCheck, EveryPeerUpEveryLineOk) {
    CheckRun run = runCheck();
    // Printed without a check so the log shows the full report.
    std::printf("%s", run.output.c_str());  // the report as a person sees it, in the test log
    EXPECT_EQ(run.status, 0) << run.output;
    for (const char* subject :
         {"PC/SC service", "card readers", "PKCS#11 module", "PKCS#11 slots", "PIN-pad readers",
          "proxy", "remote service", "versions file", "pipe folder", "virtual reader control pipe",
          "virtual reader signing pipe", "certificate store", "settings folder", "log folder"}) {
        EXPECT_TRUE(run.ok(subject)) << subject << "\n" << run.output;
    }
    // The card line's subject contains the reader name in single quotes.
    const std::string card = run.line("eID card in '" + std::string(PcscPeers::kReader0) + "'");
    EXPECT_EQ(card.rfind("ok ", 0), 0u) << run.output;
    EXPECT_NE(card.find("holder Dora Diagnostic"), std::string::npos) << card;
    EXPECT_NE(card.find("valid until"), std::string::npos) << card;
    EXPECT_NE(run.line("PIN-pad readers").find(PcscPeers::kReader0), std::string::npos);
    EXPECT_NE(run.line("remote service").find("TLS verified"), std::string::npos);
    // The simulated virtual readers must not be counted among the physical readers.
    EXPECT_EQ(run.line("card readers").find("OvikX"), std::string::npos)
        << "our own virtual readers are no card readers";
    EXPECT_EQ(run.lines.back(), "all checks ok");
    EXPECT_EQ(run.output.find(kNationalNumber), std::string::npos) << run.output;
}

TEST_F(DiagCheck, PcscServiceStopped) {
    // TearDown then skips its card wait, and the next SetUp restores the daemon.
    sharedPcscd().stop();
    CheckRun run = runCheck();
    EXPECT_TRUE(run.problem("PC/SC service")) << run.output;
    EXPECT_NE(run.line("PC/SC service").find("not running"), std::string::npos) << run.output;
    expectOnlyProblems(run, {"PC/SC service"});
}

TEST_F(DiagCheck, Pkcs11ModuleMissing) {
    // A path inside a folder that does not exist, so the module cannot be loaded. The setenv after
    // SetUp replaces the simulator's path.
    const std::string missing = (folders_.root() / "absent" / "ovik_sa_pkcs11.so").string();
    ::setenv("SCRIVO_PKCS11_MODULE", missing.c_str(), 1);
    CheckRun run = runCheck();
    EXPECT_TRUE(run.problem("PKCS#11 module")) << run.output;
    EXPECT_NE(run.line("PKCS#11 module").find(missing), std::string::npos) << run.output;
    expectOnlyProblems(run, {"PKCS#11 module", "eID cards"});
}

TEST_F(DiagCheck, RemoteServiceDown) {
    // The versions file is fetched from the same host, so it fails too.
    service_.stop();
    CheckRun run = runCheck();
    EXPECT_TRUE(run.problem("remote service")) << run.output;
    EXPECT_NE(run.line("remote service").find("couldn't connect"), std::string::npos) << run.output;
    expectOnlyProblems(run, {"remote service", "versions file"});
}

TEST_F(DiagCheck, ServiceCertificateFromAnotherCa) {
    const std::string other = (folders_.root() / "other-ca.pem").string();
    // An unrelated certificate replaces the service's CA, so its server certificate cannot be
    // verified.
    writeFile(other, makeCert(CertSpec{}).pem);
    ::setenv("SCRIVO_EXTRA_CA", other.c_str(), 1);
    CheckRun run = runCheck();
    EXPECT_TRUE(run.problem("remote service")) << run.output;
    EXPECT_NE(run.line("remote service").find("TLS verification failed"), std::string::npos)
        << run.output;
    expectOnlyProblems(run, {"remote service", "versions file"});
}

TEST_F(DiagCheck, ConfiguredProxyUnreachable) {
    // closedPort gives a loopback port where a connection is refused.
    const std::string proxy = "127.0.0.1:" + std::to_string(closedPort());
    Settings::get().setProxyConfig(ProxyConfig::ManualProxy);
    Settings::get().setProxy(proxy);
    CheckRun run = runCheck();
    std::printf("%s", run.output.c_str());
    EXPECT_TRUE(run.problem("proxy")) << run.output;
    EXPECT_NE(run.line("proxy").find(proxy + " cannot be reached"), std::string::npos)
        << run.output;
    // The remote service line names the proxy it tried to go through.
    EXPECT_NE(run.line("remote service").find(proxy), std::string::npos) << run.output;
    expectOnlyProblems(run, {"proxy", "remote service", "versions file"});
}

TEST_F(DiagCheck, VirtualReaderServiceAbsent) {
    // Ending the service closes both of its pipes.
    vreader_.reset();
    CheckRun run = runCheck();
    EXPECT_TRUE(run.problem("virtual reader control pipe")) << run.output;
    EXPECT_TRUE(run.problem("virtual reader signing pipe")) << run.output;
    expectOnlyProblems(run, {"virtual reader control pipe", "virtual reader signing pipe"});
}

}  // namespace
}  // namespace ovik::pcsign::testing
