#pragma once
// Every test of this folder talks to a real scrivo-test-service over TLS (the shared service
// environment): one fixture per test that clears faults and marks the log.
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
#include "tests/support/service_env.h"

namespace ovik::pcsign::testing {

class BackendTest : public ::testing::Test {
  protected:
    void SetUp() override {
        service().clearFaults();
        service().configure({{"requireCookie", true}});
        auto& settings = Settings::get();
        settings.setProxyConfig(ProxyConfig::NoProxy);
        settings.setLanguage(AppLanguage::English);
        setHttpTimeout(std::chrono::seconds(20));
        logMark_ = logText().size();
    }

    static sim::TestService& service() { return ServiceEnvironment::get().service(); }

    // The log lines written since the test began.
    std::string newLog() const { return logText().substr(std::min(logMark_, logText().size())); }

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

    std::string sign(const std::string& hash) const { return sim::signHash(key.get(), hash); }
};

}  // namespace ovik::pcsign::testing
