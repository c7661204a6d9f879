// The PKCS#11 manager against our eID middleware stand-in: everything a third-party module
// cannot be made to do on demand (status words, lock, PIN pad, faults, odd slot descriptions).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "core/errors.h"
#include "card/pkcs11_mgr_impl.h"
#include "pkcs11_support.h"

namespace ovik::pcsign {
namespace {

using testing::bytes;
using testing::CertSpec;
using testing::KeyKind;
using testing::LogTail;
using testing::TempDir;
using testing::TestCert;

// Built once per process by the static initialiser, so every test signs with the same RSA key, and
// signatures can be checked against rsaCert().key.
const TestCert& rsaCert() {
    static TestCert c = [] {
        CertSpec s;
        s.key = KeyKind::Rsa2048;
        return testing::makeCert(s);
    }();
    return c;
}
// The CN ends in "(Authentication)", but ReadsTheAuthenticationCertificate expects the display
// name "Bob Jones", without that suffix.
const TestCert& p256Cert() {
    static TestCert c = [] {
        CertSpec s;
        s.key = KeyKind::P256;
        s.subject = {{"CN", "Bob Jones (Authentication)"}, {"serialNumber", "22000000202"}};
        return testing::makeCert(s);
    }();
    return c;
}
// The only P-384 certificate; EcSignaturesAreDerAndVerify uses it alongside p256Cert.
const TestCert& p384Cert() {
    static TestCert c = [] {
        CertSpec s;
        s.key = KeyKind::P384;
        return testing::makeCert(s);
    }();
    return c;
}

// What the outcome of a manager call was, in one comparable string.
std::string outcome(const std::function<void()>& call) {
    // The catch clauses are tried in order, and the final OvikException clause turns any other
    // such exception into "other <message>". For example, a CardErrorException with message "Card
    // error" and detail code 6000 becomes "Card error 6000".
    try {
        call();
        return "ok";
    } catch (const CardPinIncorrectException& e) {
        return "incorrect " + std::to_string(e.remainingAttempts());
    } catch (const CardPinLockedException&) {
        return "locked";
    } catch (const UserCancelledException& e) {
        return "cancelled '" + e.getMessage() + "'";
    } catch (const CardErrorException& e) {
        return e.getMessage() + " " + std::to_string(e.detailCode());
    } catch (const OvikException& e) {
        return "other " + e.getMessage();
    }
}

// Each test gets a fresh TempDir for its configuration and trace, and mgr_ is bound to the module
// path from construction. The configuration only has to be written before the first manager call,
// because each listing reloads the module (see EveryListingReloadsTheModule).
class SimModule : public ::testing::Test {
  protected:
    // Writes the module's configuration: `module` lines go under [module] (always present by
    // default), then one [slot] per entry. "@rsa", "@p256", "@p384" name the generated files.
    void configure(const std::string& module, const std::vector<std::string>& slots) {
        // The certificates and keys are rewritten on every call, so a slot line may name any of
        // the six files whichever configuration came before.
        write("rsa.pem", rsaCert().pem);
        write("rsa.key", rsaCert().keyPem);
        write("p256.pem", p256Cert().pem);
        write("p256.key", p256Cert().keyPem);
        write("p384.pem", p384Cert().pem);
        write("p384.key", p384Cert().keyPem);
        std::ostringstream conf;
        // The trace path sits in the same TempDir, so trace() and expectNothingLeftOpen() read
        // what the module logged for this test.
        conf << "[module]\nalways_present = yes\ntrace = " << dir_.file("trace.log") << "\n"
             << module << "\n";
        for (const auto& s : slots) {
            conf << "[slot]\n" << expand(s) << "\n";
        }
        write("sim.conf", conf.str());
        // Overwrite is on, so a second configure in the same test replaces the first; the case
        // loops depend on this together with the reload on each listing.
        setenv("SCRIVO_SIM_PKCS11_CONFIG", dir_.file("sim.conf").c_str(), 1);
    }

    // One slot for reader "Reader A" (id 10) with the given key and extra lines.
    void oneSlot(const std::string& key, const std::string& extra = {}) {
        // The slot id is left to the module's default; the log lines the tests expect name it as
        // slot 10.
        configure("",
                  {"reader = Reader A\ncert = " + key + ".pem\nkey = " + key + ".key\n" + extra});
        slots_ = mgr_.getSlots({"Reader A"});
        // ASSERT inside a void helper only returns from the helper, and the calling test goes on
        // to slot(), which throws from at() if the reader was not found.
        ASSERT_EQ(slots_.count("Reader A"), 1u);
    }
    SlotId slot() const { return slots_.at("Reader A"); }

    // Rereads the whole file on every call, so it reflects every module call made so far.
    std::vector<std::string> trace() const {
        std::ifstream in(dir_.file("trace.log"));
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) {
            out.push_back(l);
        }
        return out;
    }

    // After any operation: every session opened was closed by C_CloseAllSessions, and a
    // successful login was followed by C_Logout before that.
    void expectNothingLeftOpen() const {
        // A session counts as open from a successful C_OpenSession until the next
        // C_CloseAllSessions. A login counts only if C_Login returned zero. For example, the trace
        // C_OpenSession ok, C_Login ok, C_CloseAllSessions reports "C_CloseAllSessions before
        // C_Logout".
        bool open = false, loggedIn = false;
        for (const auto& line : trace()) {
            std::istringstream in(line);
            std::string fn, slot, rv;
            in >> fn >> slot >> rv;
            if (fn == "C_OpenSession" && rv == "0x00000000") {
                open = true;
            } else if (fn == "C_Login" && rv == "0x00000000") {
                loggedIn = true;
            } else if (fn == "C_Logout" && rv == "0x00000000") {
                loggedIn = false;
            } else if (fn == "C_CloseAllSessions") {
                EXPECT_FALSE(loggedIn) << "C_CloseAllSessions before C_Logout";
                open = false;
                loggedIn = false;
            }
        }
        EXPECT_FALSE(open) << "a session was left open";
        EXPECT_FALSE(loggedIn) << "a login was left open";
    }

    // "1234" is the PIN the module accepts; CorrectPinRestoresTheAttempts signs successfully with
    // it.
    std::string sign(const std::string& hash, const std::string& pin = "1234") {
        return mgr_.signHash(slot(), bytes(hash), pin);
    }

    std::string modulePath() const { return SCRIVO_SIM_PKCS11_PATH; }

    TempDir dir_;
    Pkcs11MgrImpl mgr_{SCRIVO_SIM_PKCS11_PATH};
    SlotMap slots_;

  private:
    // Every file the fixture writes goes into dir_, so nothing outlives the test.
    void write(const std::string& name, const std::string& text) {
        testing::writeFile(dir_.file(name), text);
    }
    static std::string expand(std::string s) { return s; }
};

// --- module loading --------------------------------------------------------------------------

TEST_F(SimModule, AlreadyInitializedCountsAsInitialized) {
    // The module reports that it is already initialised, and the manager still treats the
    // initialisation as a success.
    configure("initialize = already_initialized",
              {"reader = Reader A\ncert = rsa.pem\nkey = rsa.key"});
    EXPECT_TRUE(mgr_.initialize());
    EXPECT_EQ(mgr_.getSlots({"Reader A"}).size(), 1u);
}

// The initialize value for the module makes the fourth case reach C_Initialize and fail with 0x5.
// The earlier cases fail before that point: at loading, or at the symbol lookup.
TEST_F(SimModule, LoadFailuresAreLoggedAndListingThrows6000) {
    configure("initialize = 0x5", {"reader = Reader A\ncert = rsa.pem\nkey = rsa.key"});
    Dl_info info{};
    // dladdr on dlopen's own address names the shared library that contains dlopen. That library
    // loads but has no C_GetFunctionList, so the third case fails at the lookup.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&dlopen), &info), 0);
    const std::string libraryWithoutEntry = info.dli_fname;

    struct Case {
        std::string path;
        std::string logStart;
    } cases[] = {
        {dir_.file("missing.so"), "Failed to load " + dir_.file("missing.so") + ", error: "},
        {"relative/module.so", "Failed to load relative/module.so, error: "},
        {libraryWithoutEntry, "Failed to get C_GetFunctionList function pointer, error: "},
        {modulePath(), "C_Initialize failed with error: 0x00000005"},
    };
    // Each case uses its own manager and log capture. All four failures make the slot listing
    // throw detail code 6000.
    for (const auto& c : cases) {
        LogTail log;
        Pkcs11MgrImpl mgr(c.path);
        EXPECT_FALSE(mgr.initialize()) << c.path;
        EXPECT_EQ(outcome([&] { mgr.getSlots({"Reader A"}); }), "Card error 6000");
        bool found = false;
        for (const auto& l : log.lines()) {
            // rfind at position 0 is a prefix test. The loader's error text after "error: " varies
            // by system, so only the start of the line is compared.
            found = found || l.rfind(c.logStart, 0) == 0;
        }
        EXPECT_TRUE(found) << c.logStart;
        // Never initialised: the card operations refuse instead of touching a null list.
        EXPECT_EQ(outcome([&] { mgr.getCertificate(10); }), "Card error 6001");
        EXPECT_EQ(outcome([&] { mgr.isPinpadSlot(10); }), "Card error 6004");
    }
}

// --- slots -----------------------------------------------------------------------------------

TEST_F(SimModule, ReaderNamesMatchSlotDescriptionsByPrefix) {
    // The 70-character reader name finds no slot, while its first 64 characters find slot 6.
    // Matching is case-sensitive: "Reader C" does not find the description "reader c". "Reader B"
    // finds "Reader B 01" by prefix.
    const std::string long70(70, 'L');
    configure("", {
                      "id = 3\nreader = Reader A",
                      "id = 4\nreader = Reader A",  // same prefix: the later slot wins
                      "id = 5\nreader = Reader B 01",
                      "id = 6\nreader = " + long70,
                      "id = 7\nreader = reader c",
                  });
    auto map = mgr_.getSlots({"Reader A", "Reader B", "Reader B 01", "Reader B 01 ", long70,
                              long70.substr(0, 64), "Reader C", "Absent"});
    SlotMap expected{
        {"Reader A", 4},           {"Reader B", 5}, {"Reader B 01", 5},
        {"Reader B 01 ", 5},  // the description's blank padding is never trimmed
        {long70.substr(0, 64), 6},
    };
    EXPECT_EQ(map, expected);
}

// The first two cases log the failing return value. The third reports the same 6003 without a log
// line. The fourth return value surfaces as a user cancellation instead of a card error.
TEST_F(SimModule, SlotListFailures) {
    struct Case {
        const char* module;
        const char* result;
        const char* log;
    } cases[] = {
        {"slot_count = zero", "Card error 6003",
         "getSlots: C_GetSlotList (null) failed: 0x00000000"},
        {"fail = C_GetSlotList 0x30", "Card error 6003",
         "getSlots: C_GetSlotList (null) failed: 0x00000030"},
        {"slot_count = huge", "Card error 6003", nullptr},
        {"fail = C_GetSlotList 0x32", "cancelled 'Card error'", nullptr},
    };
    // Reconfiguring inside the loop works only because getSlots reloads the module each time.
    for (const auto& c : cases) {
        configure(c.module, {"reader = Reader A\ncert = rsa.pem\nkey = rsa.key"});
        LogTail log;
        EXPECT_EQ(outcome([&] { mgr_.getSlots({"Reader A"}); }), c.result) << c.module;
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log)) << c.module;
        }
    }
}

// Slot 3's info call fails, so slot 3 is left out of the map and only logged; slot 4 is still
// listed.
TEST_F(SimModule, SlotInfoFailureSkipsThatSlotOnly) {
    configure(
        "", {"id = 3\nreader = Reader A\nfail = C_GetSlotInfo 0x30", "id = 4\nreader = Reader B"});
    LogTail log;
    EXPECT_EQ(mgr_.getSlots({"Reader A", "Reader B"}), (SlotMap{{"Reader B", 4}}));
    EXPECT_TRUE(log.contains("getSlots: C_GetSlotInfo failed for slot 3: 0x00000030"));
}

// The second listing sees the slot added after the first one, which shows the configuration is
// read again.
TEST_F(SimModule, EveryListingReloadsTheModule) {
    configure("", {"reader = Reader A"});
    EXPECT_EQ(mgr_.getSlots({"Reader A", "Reader B"}).size(), 1u);
    configure("", {"reader = Reader A", "reader = Reader B"});
    EXPECT_EQ(mgr_.getSlots({"Reader A", "Reader B"}).size(), 2u);
}

// Only "Plain" is listed, yet slots 4 and 5 can still be queried by id. Both a failing token-info
// call and an unknown id give 6004.
TEST_F(SimModule, PinpadFlag) {
    configure("", {"id = 3\nreader = Plain", "id = 4\nreader = Pinpad\npinpad = yes",
                   "id = 5\nreader = Broken\nfail = C_GetTokenInfo 0x30"});
    mgr_.getSlots({"Plain"});
    EXPECT_FALSE(mgr_.isPinpadSlot(3));
    EXPECT_TRUE(mgr_.isPinpadSlot(4));
    LogTail log;
    EXPECT_EQ(outcome([&] { mgr_.isPinpadSlot(5); }), "Card error 6004");
    EXPECT_TRUE(log.contains("isPinpadSlot: C_GetTokenInfo failed for slot 5: 0x00000030"));
    EXPECT_EQ(outcome([&] { mgr_.isPinpadSlot(99); }), "Card error 6004");
}

// --- certificate -----------------------------------------------------------------------------

TEST_F(SimModule, ReadsTheAuthenticationCertificate) {
    // The expected maxSignatures is the largest 32-bit value.
    oneSlot("p256");
    auto cert = mgr_.getCertificate(slot());
    EXPECT_EQ(cert->der, p256Cert().der);
    EXPECT_EQ(cert->displayName, "Bob Jones");
    EXPECT_EQ(cert->maxSignatures, 0xFFFFFFFFu);
    expectNothingLeftOpen();
}

// Failures while finding or reading the certificate give 6002, and failures while opening the
// session give 6001. A session handle of zero counts as a failed open even though the return value
// is zero. Every case must still leave no session or login open.
TEST_F(SimModule, CertificateFaultsCloseTheSession) {
    struct Case {
        const char* extra;
        const char* result;
        const char* log;
    } cases[] = {
        {"auth_cert = no", "Card error 6002", "C_FindObjects failed: 0x00000000"},
        {"fail = C_FindObjectsInit 0x30", "Card error 6002",
         "C_FindObjectsInit failed: 0x00000030"},
        {"fail = C_FindObjects 0x30", "Card error 6002", "C_FindObjects failed: 0x00000030"},
        {"fail = C_GetAttributeValue 0x30", "Card error 6002",
         "C_GetAttributeValue (size) failed: 0x00000030"},
        {"cert_length = huge", "Card error 6002", nullptr},
        {"cert_length = grow", "Card error 6002", "C_GetAttributeValue (data) failed: 0x00000000"},
        {"fail = C_OpenSession 0x30", "Card error 6001",
         "get_session: C_OpenSession failed on slot 10: 0x00000030"},
        {"session_zero = yes", "Card error 6001",
         "get_session: C_OpenSession failed on slot 10: 0x00000000"},
        {"fail = C_OpenSession 0x32", "cancelled 'Card error'", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        oneSlot("rsa", c.extra);
        LogTail log;
        EXPECT_EQ(outcome([&] { mgr_.getCertificate(slot()); }), c.result);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
        expectNothingLeftOpen();
    }
}

// --- signing ---------------------------------------------------------------------------------

TEST_F(SimModule, RsaSignaturesVerifyForEveryDigestLength) {
    // A 2048-bit RSA key gives a 256-byte signature whatever the digest length.
    oneSlot("rsa");
    for (std::size_t length : {20, 32, 48, 64}) {
        std::string hash = testing::randomBytes(length);
        std::string sig = sign(hash);
        EXPECT_EQ(sig.size(), 256u);
        EXPECT_TRUE(testing::verifySignature(rsaCert().key, hash, sig)) << length;
    }
    expectNothingLeftOpen();
}

TEST_F(SimModule, EcSignaturesAreDerAndVerify) {
    for (const TestCert* cert : {&p256Cert(), &p384Cert()}) {
        // Reconfigures for each curve, so both curves run under the same checks.
        oneSlot(cert == &p256Cert() ? "p256" : "p384");
        // 28 bytes is no digest RSA knows; an EC key signs it unchanged.
        for (std::size_t length : {20, 28, 32, 48, 64}) {
            std::string hash = testing::randomBytes(length);
            std::string sig = sign(hash);
            ASSERT_GE(sig.size(), 8u);
            // 0x30 is the DER SEQUENCE tag that wraps the two INTEGERs built by ecdsaRawToDer.
            EXPECT_EQ(static_cast<unsigned char>(sig[0]), 0x30);
            EXPECT_TRUE(testing::verifySignature(cert->key, hash, sig)) << length;
        }
        expectNothingLeftOpen();
    }
}

// The RSA path fails in the DigestInfo builder, and then the signing call reports the same size.
// The two log lines must be the last two, in that order.
TEST_F(SimModule, UnsupportedHashOnRsaFailsAfterTwoLogLines) {
    oneSlot("rsa");
    LogTail log;
    EXPECT_EQ(outcome([&] { sign(std::string(28, 'h')); }), "Card error 6007");
    auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "makeDigestInfo: unsupported hash size 28");
    EXPECT_EQ(lines.back(), "sign_hash_ll: invalid hash size 28");
    expectNothingLeftOpen();
}

// Key lookup faults give 6005, login faults other than a locked PIN give 6006, and faults from the
// key type onwards give 6007. For P-256, an odd raw signature length cannot be split into r and s,
// so DER encoding fails.
TEST_F(SimModule, SigningFaultsLogOutAndClose) {
    struct Case {
        const char* key;
        const char* extra;
        const char* result;
        const char* log;
    } cases[] = {
        {"rsa", "auth_keys = 2", "Card error 6005", "Zero or multiple private keys"},
        {"rsa", "auth_keys = 0", "Card error 6005", "Zero or multiple private keys"},
        {"rsa", "fail = C_FindObjectsInit 0x30", "Card error 6005",
         "C_FindObjectsInit failed in get_auth_key: 0x00000030"},
        {"rsa", "fail = C_FindObjects 0x30", "Card error 6005",
         "C_FindObjects failed in get_auth_key: 0x00000030"},
        {"rsa", "fail = C_GetAttributeValue 0x30", "Card error 6007",
         "C_GetAttributeValue(CKA_KEY_TYPE) failed: 0x00000030"},
        {"rsa", "key_type = 0x1F", "Card error 6007",
         "signHashWithPin: unsupported key type 0x0000001F"},
        {"rsa", "fail = C_SignInit 0x30", "Card error 6007", "C_SignInit failed: 0x00000030"},
        {"rsa", "fail = C_Sign 0x30", "Card error 6007", "C_Sign (length) failed: 0x00000030"},
        {"rsa", "fail = C_Sign 0x32", "cancelled 'Card error'", nullptr},
        {"rsa", "sign_length = zero", "Card error 6007", "C_Sign (length) failed: 0x00000000"},
        {"rsa", "sign_length = huge", "Card error 6007", "C_Sign (length) failed: 0x00000000"},
        {"rsa", "sign_length = grow", "Card error 6007", "C_Sign failed: 0x00000000"},
        {"p256", "sign_length = odd", "Card error 6007",
         "signHashWithPin: failed to DER-encode ECDSA signature"},
        {"rsa", "fail = C_Login 0xA4", "locked", nullptr},
        {"rsa", "fail = C_Login 0x30", "Card error 6006", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extra);
        oneSlot(c.key, c.extra);
        LogTail log;
        EXPECT_EQ(outcome([&] { sign(std::string(32, 'h')); }), c.result);
        if (c.log) {
            EXPECT_TRUE(log.contains(c.log));
        }
        expectNothingLeftOpen();
    }
}

// With three attempts, each wrong PIN lowers the count shown, and the third reports 0. After that,
// even the correct PIN reports "locked".
TEST_F(SimModule, WrongPinsCountDownThenLock) {
    oneSlot("rsa", "attempts = 3");
    EXPECT_EQ(outcome([&] { sign(std::string(32, 'h'), "0000"); }), "incorrect 2");  // 0x63C2
    EXPECT_EQ(outcome([&] { sign(std::string(32, 'h'), "0000"); }), "incorrect 1");  // 0x63C1
    EXPECT_EQ(outcome([&] { sign(std::string(32, 'h'), "0000"); }), "incorrect 0");  // 0x6983
    EXPECT_EQ(outcome([&] { sign(std::string(32, 'h'), "1234"); }), "locked");
    expectNothingLeftOpen();
}

// A successful login resets the counter to 3, so the next wrong PIN again shows 2. An empty PIN is
// treated as a wrong one.
TEST_F(SimModule, CorrectPinRestoresTheAttempts) {
    oneSlot("rsa", "attempts = 3");
    EXPECT_EQ(outcome([&] { sign(std::string(32, 'h'), "0000"); }), "incorrect 2");
    EXPECT_EQ(outcome([&] { sign(std::string(32, 'h')); }), "ok");
    EXPECT_EQ(outcome([&] { sign(std::string(32, 'h'), ""); }), "incorrect 2");
}

// Without a status word, the remaining count is reported as -1, meaning unknown.
TEST_F(SimModule, WrongPinWithoutStatusWordLeavesAttemptsUnknown) {
    oneSlot("rsa", "status_words = no");
    EXPECT_EQ(outcome([&] { sign(std::string(32, 'h'), "0000"); }), "incorrect -1");
}

// This return value at session opening is a card error (6001), not a cancellation;
// ThrowPkcs11Error maps CKR_TOKEN_NOT_PRESENT the same way.
TEST_F(SimModule, CardRemovedBeforeSigning) {
    oneSlot("rsa", "fail = C_OpenSession 0xE0");  // CKR_TOKEN_NOT_PRESENT
    EXPECT_EQ(outcome([&] { sign(std::string(32, 'h')); }), "Card error 6001");
}

// --- PIN pad ---------------------------------------------------------------------------------

TEST_F(SimModule, PinpadLoginWaitsForTheReader) {
    // The script makes the keypad succeed after 150 ms, and the elapsed time shows that the call
    // blocked until then.
    oneSlot("p256", "pinpad = yes\npinpad_script = success:150");
    std::string hash = testing::randomBytes(32);
    auto start = std::chrono::steady_clock::now();
    std::string sig = mgr_.signHashPinpad(slot(), bytes(hash));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
    EXPECT_TRUE(testing::verifySignature(p256Cert().key, hash, sig));
    expectNothingLeftOpen();
}

// Each login takes the next entry of the script, in order. A keypad cancel and a card removal both
// surface as cancellations but with different messages. Three scripted wrong entries then use up
// the three attempts.
TEST_F(SimModule, PinpadOutcomes) {
    oneSlot("rsa",
            "pinpad = yes\nattempts = 3\npinpad_script = cancel:20, removed:20, wrong, "
            "wrong, wrong, success");
    auto pinpad = [&] { mgr_.signHashPinpad(slot(), bytes(std::string(32, 'h'))); };
    EXPECT_EQ(outcome(pinpad), "cancelled 'Card login canceled'");
    EXPECT_EQ(outcome(pinpad), "cancelled 'Card error'");
    EXPECT_EQ(outcome(pinpad), "incorrect 2");
    EXPECT_EQ(outcome(pinpad), "incorrect 1");
    EXPECT_EQ(outcome(pinpad), "incorrect 0");
    EXPECT_EQ(outcome(pinpad), "locked");
    expectNothingLeftOpen();
}

}  // namespace
}  // namespace ovik::pcsign
