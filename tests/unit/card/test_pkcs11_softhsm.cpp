// The PKCS#11 manager against SoftHSM2, a third-party module: real slot listing, real RSA and EC
// signatures checked with OpenSSL, and a real wrong-PIN answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "core/errors.h"
#include "card/pkcs11_mgr_impl.h"
#include "pkcs11_support.h"

namespace ovik::pcsign {
namespace {

using testing::bytes;
using testing::CertSpec;
using testing::KeyKind;
using testing::TempDir;
using testing::TestCert;

// SetUpTestSuite fails the whole suite if the module is not at this fixed path.
constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// Merges stderr into the output, so the thrown message and the text addTokens parses include the
// tool's diagnostics. A non-zero exit status throws with that output.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof(buf), p)) {
            out += buf;
        }
        if (pclose(p) != 0) {
            throw std::runtime_error(command + " failed: " + out);
        }
    }
    return out;
}

// Wraps temporary file paths in single quotes for the shell commands built in addToken.
std::string quoted(const std::string& s) {
    return "'" + s + "'";
}

struct Token {
    std::string label;
    TestCert cert;
    // Filled in by addToken from the slot number the tool reports.
    std::string reader;  // the slot description's beginning: "SoftHSM slot ID 0x..."
};

class SoftHsm : public ::testing::Test {
  protected:
    // Runs once per suite, so all tests share the two tokens and the configuration. The heap
    // objects are freed in TearDownTestSuite.
    static void SetUpTestSuite() {
        ASSERT_TRUE(std::filesystem::exists(kSoftHsm)) << "softhsm2 is not installed";
        dir_ = new TempDir();
        std::filesystem::create_directories(dir_->path() / "tokens");
        testing::writeFile(dir_->file("softhsm2.conf"),
                           "directories.tokendir = " + dir_->file("tokens") +
                               "\nobjectstore.backend = file\nlog.level = ERROR\n");
        // The variable must be set before any tool or module load reads the configuration, so it
        // comes before addToken.
        setenv("SOFTHSM2_CONF", dir_->file("softhsm2.conf").c_str(), 1);
        rsa_ = new Token{"rsa", makeCert(KeyKind::Rsa2048), {}};
        ec_ = new Token{"ec", makeCert(KeyKind::P256), {}};
        for (Token* t : {rsa_, ec_}) {
            addToken(*t);
        }
    }
    static void TearDownTestSuite() {
        delete rsa_;
        delete ec_;
        delete dir_;
    }

    static TestCert makeCert(KeyKind kind) {
        CertSpec s;
        s.key = kind;
        return testing::makeCert(s);
    }

    // A token with the "Authentication" key and certificate, imported with the tools a
    // middleware vendor's personalisation would use.
    static void addToken(Token& t) {
        // --free puts the token in an unused slot, and the tool prints the slot it was reassigned
        // to.
        std::string out = run("softhsm2-util --init-token --free --label " + t.label +
                              " --pin 1234 --so-pin 5678");
        auto at = out.find("reassigned to slot ");
        ASSERT_NE(at, std::string::npos) << out;
        // 19 is the length of "reassigned to slot ". stoul reads the digits that follow and stops
        // at the first non-digit.
        unsigned long slot = std::stoul(out.substr(at + 19));
        std::ostringstream reader;
        // std::hex writes the slot in lower-case hex, for example slot 123456 gives "SoftHSM slot
        // ID 0x1e240".
        reader << "SoftHSM slot ID 0x" << std::hex << slot;
        t.reader = reader.str();

        const std::string key = dir_->file(t.label + ".key"), der = dir_->file(t.label + ".der");
        testing::writeFile(key, t.cert.keyPem);
        testing::writeFile(der, t.cert.der);
        // The key (through softhsm2-util) and the certificate (through pkcs11-tool) share the
        // label Authentication and id 01.
        run("softhsm2-util --import " + quoted(key) + " --token " + t.label +
            " --label Authentication --id 01 --pin 1234");
        run(std::string("pkcs11-tool --module ") + kSoftHsm + " --token-label " + t.label +
            " --login --pin 1234 --write-object " + quoted(der) +
            " --type cert --label Authentication --id 01");
    }

    // Lists both readers on every call, so the map comes from a fresh listing.
    SlotId slotOf(const Token& t) {
        auto map = mgr_.getSlots({rsa_->reader, ec_->reader});
        return map.at(t.reader);
    }

    static TempDir* dir_;
    static Token* rsa_;
    static Token* ec_;
    Pkcs11MgrImpl mgr_{kSoftHsm};
};

TempDir* SoftHsm::dir_ = nullptr;
Token* SoftHsm::rsa_ = nullptr;
Token* SoftHsm::ec_ = nullptr;

TEST_F(SoftHsm, ReaderNamesFindTheirSlots) {
    // A name that neither description starts with is left out, so exactly the two token slots come
    // back.
    auto map = mgr_.getSlots({rsa_->reader, ec_->reader, "SoftHSM slot ID 0xffffffff1"});
    ASSERT_EQ(map.size(), 2u);
    EXPECT_NE(map.at(rsa_->reader), map.at(ec_->reader));
    EXPECT_FALSE(mgr_.isPinpadSlot(map.at(rsa_->reader)));
}

TEST_F(SoftHsm, ReadsEachTokensCertificate) {
    for (const Token* t : {rsa_, ec_}) {
        auto cert = mgr_.getCertificate(slotOf(*t));
        EXPECT_EQ(cert->der, t->cert.der) << t->label;
        EXPECT_EQ(cert->displayName, "Alice Smith");
    }
    // An RSA certificate reports -1 for ecKeyBytes.
    EXPECT_EQ(OvikCertificate::create(rsa_->cert.der)->ecKeyBytes, -1);
}

TEST_F(SoftHsm, SignaturesVerify) {
    for (const Token* t : {rsa_, ec_}) {
        const SlotId slot = slotOf(*t);
        for (std::size_t length : {20, 32, 48, 64}) {
            std::string hash = testing::randomBytes(length);
            std::string sig = mgr_.signHash(slot, bytes(hash), "1234");
            EXPECT_TRUE(testing::verifySignature(t->cert.key, hash, sig))
                << t->label << " " << length;
        }
    }
}

// Interleaves signing and certificate reads on one slot three times; each operation must end its
// own session and login.
TEST_F(SoftHsm, RepeatedOperationsLeaveNoLoginBehind) {
    // A login left open would make the next C_Login fail with CKR_USER_ALREADY_LOGGED_IN.
    const SlotId slot = slotOf(*rsa_);
    for (int i = 0; i < 3; ++i) {
        std::string hash = testing::randomBytes(32);
        EXPECT_TRUE(testing::verifySignature(rsa_->cert.key, hash,
                                             mgr_.signHash(slot, bytes(hash), "1234")));
        EXPECT_NE(mgr_.getCertificate(slot), nullptr);
    }
}

TEST_F(SoftHsm, WrongPinReportsUnknownAttempts) {
    const SlotId slot = slotOf(*ec_);
    try {
        mgr_.signHash(slot, bytes(std::string(32, 'h')), "9999");
        FAIL() << "a wrong PIN signed";
    } catch (const CardPinIncorrectException& e) {
        EXPECT_EQ(e.remainingAttempts(), -1);  // SoftHSM leaves ulDeviceError at 0
    }
    // The correct PIN still signs right after the failure, so the failed login left nothing
    // behind.
    std::string hash = testing::randomBytes(32);
    EXPECT_TRUE(
        testing::verifySignature(ec_->cert.key, hash, mgr_.signHash(slot, bytes(hash), "1234")));
}

TEST_F(SoftHsm, UnknownSlotIsACardError) {
    mgr_.getSlots({rsa_->reader});
    try {
        // No such slot exists, so the certificate read fails when opening the session and reports
        // 6001.
        mgr_.getCertificate(0x7ffffff0);
        FAIL() << "no such slot";
    } catch (const CardErrorException& e) {
        EXPECT_EQ(e.detailCode(), 6001);
    }
}

}  // namespace
}  // namespace ovik::pcsign
