// The real program on its real peers, as a signing tool meets it: scrivo under the display, the
// HTTPS test service (the wallet app confirms on the service's own schedule, so no window needs a
// click), the virtual reader service on its pipes, and requests through the client library and
// the reader service's signing pipe. Every signature is checked with OpenSSL over the document's
// digest with the certificate that the retrieval gave the client.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <fcntl.h>
#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "client/scrivo_client.h"
#include "config/settings.h"
#include "ipc/base64.h"
#include "sim/service/test_service.h"
#include "sim/vreader/vreader_fixture.h"
#include "tests/support/child_program.h"
#include "tests/support/eventually.h"
#include "tests/support/hex.h"
#include "tests/support/signature_check.h"

namespace ovik::pcsign {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::digest;
using testsupport::fromHex;
using testsupport::toHex;
using testsupport::verifies;

std::vector<std::string> signaturesOf(const client::Result& result) {
    std::vector<std::string> out;
    const auto doc = boost::json::parse(result.json).as_object();
    for (const auto& s : doc.at("signatures").as_array()) {
        out.push_back(base64Decode(std::string(s.as_string())));
    }
    return out;
}

class SigningEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folders_ = std::make_unique<sim::ScopedTestFolders>();
        setenv("SCRIVO_MACHINE_CONFIG_DIR", (folders_->root() / "machine").c_str(), 1);
        fs::create_directories(folders_->root() / "machine");
        service_ = std::make_unique<::ovik::sim::TestService>();
        service_->start();
        setenv("SCRIVO_BACKEND_HOST", service_->host().c_str(), 1);
        setenv("SCRIVO_VERSIONS_HOST", service_->host().c_str(), 1);
        setenv("SCRIVO_EXTRA_CA", service_->caPath().c_str(), 1);
        service_->control(
            "/control/account",
            {{"nationalNumber", "55000000501"}, {"firstName", "Anna"}, {"lastName", "Veldan"}});
        // The wallet app: scanned and confirmed shortly after each code is shown.
        service_->configure({{"scanMs", 200}, {"confirmMs", 200}, {"retryAfter", 100}});
        vreader_ = std::make_unique<sim::VReaderSimProcess>(
            std::vector<std::string>{"--propagation-delay", "20"});
        // The user chose the wallet once: no home dialog.
        Settings::get().setAuthenticationMethod(AuthenticationMethod::Wallet);
        Settings::get().setProxyConfig(ProxyConfig::NoProxy);

        const std::string log = (folders_->root() / "scrivo.out").string();
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The development run folder holds the catalogs and images the program finds through ".".
        const fs::path here = fs::current_path();
        fs::current_path(SCRIVO_RUN_DIR);
        scrivo_ = std::make_unique<testsupport::ChildProgram>(
            std::vector<std::string>{SCRIVO_BINARY}, out);
        fs::current_path(here);
        ::close(out);
        const fs::path pipe = folders_->root() / "run" / "scrivoapp";
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(pipe); }, 30s, 20ms))
            << "scrivo did not open its application pipe";
    }

    static void TearDownTestSuite() {
        scrivo_.reset();
        vreader_.reset();
        service_->stop();
        service_.reset();
        folders_.reset();
    }

    // The wallet certificate as the client receives it from a retrieval.
    static std::string retrieveCertificate() {
        const client::Result result = client::retrieveSignCertificate(0);
        EXPECT_TRUE(result.reached);
        EXPECT_EQ(result.code, OK) << result.message;
        if (result.code != OK) {
            return {};
        }
        const auto doc = boost::json::parse(result.json).as_object();
        return base64Decode(std::string(doc.at("signingCertificate").as_string()));
    }

    static inline std::unique_ptr<sim::ScopedTestFolders> folders_;
    static inline std::unique_ptr<::ovik::sim::TestService> service_;
    static inline std::unique_ptr<sim::VReaderSimProcess> vreader_;
    static inline std::unique_ptr<testsupport::ChildProgram> scrivo_;
};

TEST_F(SigningEndToEnd, WalletSignaturesOnTheApplicationPipeAndTheReaderSigningPipeVerify) {
    const std::string certificate = retrieveCertificate();
    ASSERT_FALSE(certificate.empty());

    // bulk-sign: documents with names, one signature each, in their order.
    std::vector<client::Document> docs;
    for (const char* name : {"contract.pdf", "annex é.pdf", "invoice.pdf"}) {
        docs.push_back({digest(name, EVP_sha256()), name});
    }
    const client::Result bulk = client::bulkSign(certificate, docs);
    ASSERT_TRUE(bulk.reached);
    ASSERT_EQ(bulk.code, OK) << bulk.message;
    const auto signatures = signaturesOf(bulk);
    ASSERT_EQ(signatures.size(), docs.size());
    for (std::size_t i = 0; i < docs.size(); ++i) {
        EXPECT_TRUE(verifies(certificate, docs[i].hash, signatures[i])) << docs[i].name;
    }

    // bulk-sign-json: a ready-made request with SHA-384 digests.
    const std::string first = digest("page one", EVP_sha384());
    const std::string second = digest("page two", EVP_sha384());
    boost::json::object request{
        {"version", "1.0"},
        {"certificate_base64", base64Encode(certificate)},
        {"signData",
         boost::json::array{
             boost::json::object{{"hash_base64", base64Encode(first)}, {"docName", "one.pdf"}},
             boost::json::object{{"hash_base64", base64Encode(second)}, {"docName", "two.pdf"}}}}};
    const client::Result json = client::bulkSignJson(boost::json::serialize(request));
    ASSERT_EQ(json.code, OK) << json.message;
    const auto jsonSignatures = signaturesOf(json);
    ASSERT_EQ(jsonSignatures.size(), 2u);
    EXPECT_TRUE(verifies(certificate, first, jsonSignatures[0]));
    EXPECT_TRUE(verifies(certificate, second, jsonSignatures[1]));

    // The virtual reader service's SignHashRequest for the virtual card of that certificate, with
    // a SHA-512 digest (cut to the P-256 key's 32 bytes on the way).
    const std::string hash = digest("reader document", EVP_sha512());
    const std::string answer = vreader_->command("sign " + toHex(hash) + " last", 120s);
    std::istringstream in(answer);
    std::string ok, code, signature;
    in >> ok >> code >> signature;
    ASSERT_EQ(ok, "ok") << answer;
    EXPECT_EQ(code, "code=0");
    ASSERT_EQ(signature.rfind("signature=", 0), 0u) << answer;
    EXPECT_TRUE(verifies(certificate, hash, fromHex(signature.substr(10))));
    const auto sent = boost::json::parse(
        service_->lastRequest("/srvremotesign/rsign/getDataToConsent").at("body").as_string());
    EXPECT_EQ(sent.at("hashAlgorithmOID").as_string(), "2.16.840.1.101.3.4.2.1");
}

TEST_F(SigningEndToEnd, UnknownCertificateIsAnInternalErrorAndTheProgramServesTheNextRequest) {
    const client::Result bad = client::bulkSign("not a certificate", {{std::string(32, 'x'), "a"}});
    ASSERT_TRUE(bad.reached);
    EXPECT_EQ(bad.code, INTERNAL_ERROR);
    const std::string certificate = retrieveCertificate();
    ASSERT_FALSE(certificate.empty());
    const std::string hash = digest("again", EVP_sha256());
    const client::Result good = client::bulkSign(certificate, {{hash, "again.pdf"}});
    ASSERT_EQ(good.code, OK) << good.message;
    const auto signatures = signaturesOf(good);
    ASSERT_EQ(signatures.size(), 1u);
    EXPECT_TRUE(verifies(certificate, hash, signatures[0]));
}

}  // namespace
}  // namespace ovik::pcsign
