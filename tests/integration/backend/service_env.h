/*
 * Sets up one test service per test process, a temporary directory tree, and the process-wide
 * logger and HTTP client that every backend test shares, then gives each test a fixture and a
 * software card. ServiceEnvironment::get creates the environment on its first call and registers
 * it with gtest, which runs its SetUp before the tests and its TearDown after them. BackendTest
 * reaches the service through that same instance, resets faults and settings before each test, and
 * records the log size so newLog returns only what the test wrote. SoftCard pairs a fresh key with
 * a certificate issued for it, so a test can sign challenges.
 */
#pragma once
// Every test of this folder talks to a real scrivo-test-service over TLS. The service, the
// settings, the log and the HTTP client are process-wide, as in the program: one environment per
// test process, one fixture per test that clears faults and marks the log.
#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "backend/http_client.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "sim/service/pki.h"
#include "sim/service/test_service.h"

namespace ovik::pcsign::testing {

class ServiceEnvironment : public ::testing::Environment {
  public:
    static ServiceEnvironment& get() {
        // The function-local static runs this lambda only once, so repeated calls never register a
        // second environment; the pointer is not deleted here because gtest owns what
        // AddGlobalTestEnvironment receives.
        static ServiceEnvironment* env = [] {
            auto* e = new ServiceEnvironment;
            ::testing::AddGlobalTestEnvironment(e);  // gtest owns it
            return e;
        }();
        return *env;
    }

    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the template must be a writable array,
        // not a string literal.
        char tmpl[] = "/tmp/scrivo-backend-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Proxy variables of the machine running the tests are cleared so requests go straight to
        // the local service.
        for (const char* v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            unsetenv(v);
        }
        // Every directory sits under the temporary root, so the single remove_all in TearDown
        // clears all that the run wrote.
        setenv("SCRIVO_CONFIG_DIR", (dir_ / "config").c_str(), 1);
        setenv("SCRIVO_MACHINE_CONFIG_DIR", (dir_ / "machine").c_str(), 1);
        setenv("SCRIVO_LOG_DIR", (dir_ / "log").c_str(), 1);
        setenv("SCRIVO_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
        // The host and CA path are read only after start, so the exports below come after it.
        service_.start();
        setenv("SCRIVO_BACKEND_HOST", service_.host().c_str(), 1);
        setenv("SCRIVO_EXTRA_CA", service_.caPath().c_str(), 1);
        setenv("SCRIVO_VERSIONS_HOST", service_.host().c_str(), 1);
        FileLogger::initialize();
        FileLogger::setLogLevel(Debug);
        ASSERT_TRUE(initHttpClient());
        setHttpTimeout(std::chrono::seconds(20));
    }

    void TearDown() override {
        // Teardown runs in reverse: the client closes before the service stops, and the logger
        // shuts down before its directory is removed.
        shutdownHttpClient();
        service_.stop();
        FileLogger::shutdown();
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    sim::TestService& service() { return service_; }

  private:
    // Temporary root created in SetUp; empty until then.
    std::filesystem::path dir_;
    sim::TestService service_;
};

class BackendTest : public ::testing::Test {
  protected:
    // Faults, the requireCookie setting, proxy, language and timeout are process-wide, so each
    // test puts them back to the same start values whatever an earlier test left.
    void SetUp() override {
        service().clearFaults();
        service().configure({{"requireCookie", true}});
        auto& settings = Settings::get();
        settings.setProxyConfig(ProxyConfig::NoProxy);
        settings.setLanguage(AppLanguage::English);
        setHttpTimeout(std::chrono::seconds(20));
        // Byte offset of the log at test start; if the log later shrinks below it, the min in
        // newLog yields an empty string.
        logMark_ = logText().size();
    }

    static sim::TestService& service() { return ServiceEnvironment::get().service(); }

    // The log lines written since the test began.
    std::string newLog() const { return logText().substr(std::min(logMark_, logText().size())); }

    // Reads the whole file on every call; an unopened file gives an empty string.
    static std::string logText() {
        std::ifstream in(FileLogger::getLogFilePath());
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    std::size_t logMark_ = 0;
};

// A software eID card: an authentication key and its certificate, as the card would hold them.
struct SoftCard {
    sim::KeyPtr key;
    std::string certificateDer;
    std::string nationalNumber;

    // The national number goes into the subject's serialNumber and is also kept, so tests can
    // compare it with what the service reports; validity is 365 × 86400 = 31,536,000 seconds.
    static SoftCard make(bool rsa, const std::string& nationalNumber = "11000000101") {
        SoftCard card;
        card.key = rsa ? sim::newRsaKey() : sim::newEcKey();
        sim::CertSpec spec;
        spec.subject = {{"C", "XV"},
                        {"CN", "Alice Specimen (Authentication)"},
                        {"SN", "Specimen"},
                        {"GN", "Alice"},
                        {"serialNumber", nationalNumber}};
        spec.validSeconds = 365L * 86400;
        auto cert = sim::issueCertificate(spec, card.key.get(), nullptr, nullptr);
        card.certificateDer = sim::toDer(cert.get());
        card.nationalNumber = nationalNumber;
        return card;
    }

    // Signs an already computed hash, such as the service's raw challenge, with the card key.
    std::string sign(const std::string& hash) const { return sim::signHash(key.get(), hash); }
};

}  // namespace ovik::pcsign::testing
