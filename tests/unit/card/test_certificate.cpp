/*
 * Builds certificates with makeCert and checks what OvikCertificate::create reads from them:
 * names, national number, issuer, EC key size, service policy, creation means, validity and its
 * text, identity, and rejection messages. Most cases go through parse(), which also reads the same
 * DER through readCertificateLayout and createKeyUnread and demands equal fields, so both paths
 * are covered. Time cases set the process time zone with TimeZone to show values stay UTC seconds.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>

#include <cstdlib>
#include <ctime>

#include "card/certificate_layout.h"
#include "card/ovik_certificate.h"
#include "core/errors.h"
#include "tests/support/cert_factory.h"

namespace ovik::pcsign {
namespace {

using testing::CertSpec;
using testing::KeyKind;
using testing::makeCert;
using testing::NameEntry;

// Seven days in seconds, 7 × 86400; the policy cases place the service policy's cutoff exactly
// here.
constexpr std::int64_t kSevenDays = 604800;
constexpr std::int64_t kMay4th2031Noon = 1935662400;  // 2031-05-04 12:00:00 UTC

// The reading without the key (what lists of many certificates use) finds what create() finds,
// the key's size aside.
void expectSameWithoutKey(const CertPtr& full) {
    // createKeyUnread needs a layout, so a certificate without one stops the helper here.
    const auto layout = readCertificateLayout(full->der);
    ASSERT_TRUE(layout);
    const CertPtr unread = OvikCertificate::createKeyUnread(full->der, *layout);
    EXPECT_EQ(unread->notBefore, full->notBefore);
    EXPECT_EQ(unread->notAfter, full->notAfter);
    EXPECT_EQ(unread->displayName, full->displayName);
    EXPECT_EQ(unread->fullName, full->fullName);
    EXPECT_EQ(unread->nationalNumber, full->nationalNumber);
    EXPECT_EQ(unread->issuerName, full->issuerName);
    EXPECT_EQ(unread->der, full->der);
    EXPECT_EQ(unread->hasServicePolicy, full->hasServicePolicy);
    EXPECT_EQ(unread->servicePolicy, full->servicePolicy);
    EXPECT_EQ(unread->creationMeans, full->creationMeans);
    // The key-less path never reads the key, so its EC size stays -1 whatever the curve, yet
    // isSame still holds between both readings.
    EXPECT_EQ(unread->ecKeyBytes, -1);
    EXPECT_TRUE(unread->isSame(full));
}

// Every certificate built through here is also compared with its key-less reading.
CertPtr parse(const CertSpec& spec) {
    auto cert = OvikCertificate::create(makeCert(spec).der);
    expectSameWithoutKey(cert);
    return cert;
}

// Returns the message of the InternalErrorException that create() throws, or a marker if nothing
// is thrown; other exception types escape and fail the test.
std::string parseError(const std::string& der) {
    try {
        OvikCertificate::create(der);
    } catch (const InternalErrorException& e) {
        return e.getMessage();
    }
    return "(no exception)";
}

// The key-less twin of parseError; input with no layout gets its own marker, since createKeyUnread
// is never reached.
std::string parseErrorWithoutKey(const std::string& der) {
    const auto layout = readCertificateLayout(der);
    if (!layout) {
        return "(no layout)";
    }
    try {
        OvikCertificate::createKeyUnread(der, *layout);
    } catch (const InternalErrorException& e) {
        return e.getMessage();
    }
    return "(no exception)";
}

// --- names -----------------------------------------------------------------------------------

struct NamesCase {
    const char* title;
    std::vector<NameEntry> subject;
    const char* displayName;
    const char* fullName;
};

class Names : public ::testing::TestWithParam<NamesCase> {};

// The serial number is appended after the case's entries because create() rejects a subject
// without one.
TEST_P(Names, DisplayAndFullName) {
    CertSpec spec;
    spec.subject = GetParam().subject;
    spec.subject.push_back({"serialNumber", "11000000101"});
    auto cert = parse(spec);
    EXPECT_EQ(cert->displayName, GetParam().displayName);
    EXPECT_EQ(cert->fullName, GetParam().fullName);
}

// The cases show that every "(Authentication)" is cut from the CN and the result is trimmed of
// outer blanks and tabs, while inner double blanks stay. The full name is given name plus surname
// when both exist, and otherwise equals the display name. T61String bytes are read as ISO 8859-1
// and converted to UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Certificate, Names,
    ::testing::Values(
        NamesCase{"AuthenticationSuffix",
                  {{"CN", "Alice Smith (Authentication)"}},
                  "Alice Smith",
                  "Alice Smith"},
        NamesCase{
            "TwoGivenNames",
            {{"CN", "Alice Marie Smith (Authentication)"}, {"GN", "Alice Marie"}, {"SN", "Smith"}},
            "Alice Marie Smith",
            "Alice Marie Smith"},
        NamesCase{"GivenNameWithoutSurname",
                  {{"CN", "Alice Smith (Authentication)"}, {"GN", "Alice"}},
                  "Alice Smith",
                  "Alice Smith"},
        NamesCase{"SurnameOnly", {{"CN", "  Smith  "}, {"SN", "Smith"}}, "Smith", "Smith"},
        NamesCase{"EveryOccurrenceRemoved",
                  {{"CN", "(Authentication) Bob (Authentication) Jones\t"}},
                  "Bob  Jones",
                  "Bob  Jones"},
        NamesCase{"FullNameDiffersFromCn",
                  {{"CN", "A. Smith"}, {"GN", "Alice"}, {"SN", "Smith-Jones"}},
                  "A. Smith",
                  "Alice Smith-Jones"},
        // A name that is not UTF-8 (ISO 8859-1 bytes) is still shown as readable UTF-8.
        NamesCase{"Latin1Name",
                  {{"CN", "Ren\xE9 Dupont", V_ASN1_T61STRING}},
                  "Ren\xC3\xA9 Dupont",
                  "Ren\xC3\xA9 Dupont"}),
    [](const auto& info) { return std::string(info.param.title); });

// Without chain or budget arguments, both chain DERs stay empty and the budget is the largest
// 32-bit value. The issuer name comes from the issuer's CN, not from its country entry.
TEST(Certificate, NationalNumberIssuerAndDerAreKept) {
    CertSpec spec;
    spec.issuer = {{"C", "XV"}, {"CN", "Veloria ID Card Issuing CA T1"}};
    auto made = makeCert(spec);
    auto cert = OvikCertificate::create(made.der);
    EXPECT_EQ(cert->nationalNumber, "11000000101");
    EXPECT_EQ(cert->issuerName, "Veloria ID Card Issuing CA T1");
    EXPECT_EQ(cert->der, made.der);
    EXPECT_TRUE(cert->subCaDer.empty());
    EXPECT_TRUE(cert->rootCaDer.empty());
    EXPECT_EQ(cert->maxSignatures, 0xFFFFFFFFu);
}

// A 300-byte given name keeps only its first 255 bytes, so the full name is 255 'g' followed by "
// S".
TEST(Certificate, NameValuesAreCutTo255Bytes) {
    CertSpec spec;
    spec.subject = {
        {"CN", "Short"}, {"GN", std::string(300, 'g')}, {"SN", "S"}, {"serialNumber", "1"}};
    auto cert = parse(spec);
    EXPECT_EQ(cert->fullName, std::string(255, 'g') + " S");
}

// --- rejected certificates -------------------------------------------------------------------

TEST(Certificate, RejectionsNameTheFailingPart) {
    auto good = makeCert(CertSpec{}).der;

    CertSpec noCn;
    noCn.subject = {{"O", "Org"}, {"serialNumber", "1"}};
    CertSpec noSerial;
    noSerial.subject = {{"CN", "Alice Smith (Authentication)"}};
    CertSpec noIssuerCn;
    noIssuerCn.issuer = {{"O", "Issuer Org"}};
    CertSpec emptyCn;
    emptyCn.subject = {{"CN", ""}, {"serialNumber", "1"}};

    // An unknown key algorithm: rsaEncryption's last arc changed, the DER stays well formed.
    auto rsa = [] {
        CertSpec s;
        s.key = KeyKind::Rsa2048;
        return makeCert(s).der;
    }();
    // Found by its bytes in the DER. at + 8 is the last of these nine bytes, so only the final arc
    // changes and every length stays valid.
    const std::string rsaOid("\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 9);
    auto unknownKey = rsa;
    auto at = unknownKey.find(rsaOid);
    ASSERT_NE(at, std::string::npos);
    unknownKey[at + 8] = 0x63;

    // Without the key: what has no certificate's layout is not read at all, and the key is the
    // reader's own affair.
    struct Case {
        std::string der;
        const char* message;
        const char* withoutKey;
    } cases[] = {
        {"", "Cannot parse empty certificate", "(no layout)"},
        {"not a certificate", "Error parsing the X509 certificate", "(no layout)"},
        {good.substr(0, good.size() / 2), "Error parsing the X509 certificate", "(no layout)"},
        {makeCert(noCn).der, "Error parsing the X509 certificate's subject CN",
         "Error parsing the X509 certificate's subject CN"},
        {makeCert(emptyCn).der, "Error parsing the X509 certificate's subject CN",
         "Error parsing the X509 certificate's subject CN"},
        {makeCert(noSerial).der, "Error parsing the X509 certificate's subject serialNumber",
         "Error parsing the X509 certificate's subject serialNumber"},
        {makeCert(noIssuerCn).der, "Error parsing the X509 certificate's issuer CN",
         "Error parsing the X509 certificate's issuer CN"},
        {unknownKey, "Error extracting the X509 certificate's public key", "(no exception)"},
    };
    // Name faults must fail both paths with the same message. Input without a layout never reaches
    // createKeyUnread. The altered key algorithm fails only create(), the path that reads the key.
    for (const auto& c : cases) {
        EXPECT_EQ(parseError(c.der), c.message) << c.message;
        EXPECT_EQ(parseErrorWithoutKey(c.der), c.withoutKey) << c.message;
    }
}

// --- keys ------------------------------------------------------------------------------------

TEST(Certificate, EcKeyBytesFollowTheCurve) {
    struct Case {
        KeyKind key;
        std::int32_t bytes;
    } cases[] = {{KeyKind::P256, 32}, {KeyKind::P384, 48}, {KeyKind::Rsa2048, -1}};
    // P-256 and P-384 report 32 and 48 bytes; RSA has no curve and reports -1.
    for (const auto& c : cases) {
        CertSpec spec;
        spec.key = c.key;
        EXPECT_EQ(parse(spec)->ecKeyBytes, c.bytes);
    }
}

// --- service policies ------------------------------------------------------------------------

constexpr const char* kEidPolicy = "2.16.901.13.6.5.1.1000";
// The test identifiers are the production ones placed under 2.999, and the cases show both map to
// the same service policy.
constexpr const char* kEidTestPolicy = "2.999.2.16.901.13.6.5.1.1000";
constexpr const char* kWalletPolicy = "2.16.901.13.6.5.2.1000";
constexpr const char* kWalletTestPolicy = "2.999.2.16.901.13.6.5.2.1000";

// has, servicePolicy and creationMeans are what create() must report; both ints are 0 whenever has
// is false.
struct PolicyCase {
    const char* title;
    std::int64_t validity;
    std::vector<std::string> policies;
    bool has;
    std::int32_t servicePolicy;
    std::int32_t creationMeans;
};

class Policies : public ::testing::TestWithParam<PolicyCase> {};

// notBefore is a minute in the past, and explicitNotAfter makes notAfter count as given, so the
// validity lasts exactly p.validity seconds.
TEST_P(Policies, ShortLivedCertificatesCarryTheServicePolicy) {
    const auto& p = GetParam();
    CertSpec spec;
    spec.notBefore = std::time(nullptr) - 60;
    spec.notAfter = spec.notBefore + p.validity;
    spec.explicitNotAfter = true;
    spec.policies = p.policies;
    auto cert = parse(spec);
    EXPECT_EQ(cert->hasServicePolicy, p.has);
    EXPECT_EQ(cert->servicePolicy, p.servicePolicy);
    EXPECT_EQ(cert->creationMeans, p.creationMeans);
}

// eID maps to service policy 1 and creation means 2, and the wallet to 2 and 1. The first matching
// policy in extension order decides. Policies are examined only when validity is under seven days,
// so 604799 seconds qualifies and 604800 does not.
INSTANTIATE_TEST_SUITE_P(
    Certificate, Policies,
    ::testing::Values(
        PolicyCase{"Eid", 3600, {kEidPolicy}, true, 1, 2},
        PolicyCase{"EidTestArc", 3600, {kEidTestPolicy}, true, 1, 2},
        PolicyCase{"Wallet", 3600, {kWalletPolicy}, true, 2, 1},
        PolicyCase{"WalletTestArc", 3600, {kWalletTestPolicy}, true, 2, 1},
        PolicyCase{"FirstMatchWins", 3600, {"1.2.3.4", kWalletPolicy, kEidPolicy}, true, 2, 1},
        PolicyCase{"OneSecondUnderSevenDays", kSevenDays - 1, {kEidPolicy}, true, 1, 2},
        PolicyCase{"ExactlySevenDaysIsNotExamined", kSevenDays, {kEidPolicy}, false, 0, 0},
        PolicyCase{"LongLivedNeverExamined", 365 * 86400, {kWalletPolicy}, false, 0, 0},
        PolicyCase{"UnrelatedPolicy", 3600, {"2.16.901.13.6.5.3.1000"}, false, 0, 0},
        PolicyCase{"NoPolicyExtension", 3600, {}, false, 0, 0}),
    [](const auto& info) { return std::string(info.param.title); });

// --- identity --------------------------------------------------------------------------------

TEST(Certificate, IsSameIgnoresChainAndSignatureBudget) {
    // The two extra certificates serve only as chain bytes.
    auto made = makeCert(CertSpec{});
    auto chainSub = makeCert(CertSpec{}).der;
    auto chainRoot = makeCert(CertSpec{}).der;
    auto plain = OvikCertificate::create(made.der);
    // The extra arguments set the signature budget and the sub-CA and root DER, none of which
    // isSame looks at.
    auto withChain = OvikCertificate::create(made.der, 50, chainSub, chainRoot);
    EXPECT_EQ(withChain->maxSignatures, 50u);
    EXPECT_EQ(withChain->subCaDer, chainSub);
    EXPECT_EQ(withChain->rootCaDer, chainRoot);
    EXPECT_TRUE(plain->isSame(withChain));
    EXPECT_TRUE(withChain->isSame(plain));
    // A null certificate is never the same.
    EXPECT_FALSE(plain->isSame(nullptr));

    // Same holder and validity but another certificate (new key): not the same.
    CertSpec again;
    auto other = OvikCertificate::create(makeCert(again).der);
    EXPECT_FALSE(plain->isSame(other));
}

// --- time ------------------------------------------------------------------------------------

TEST(Certificate, ExpiryTextIsNotAvailableWhenNotAfterIsZero) {
    CertSpec spec;
    spec.notBefore = 0;
    spec.explicitNotAfter = true;
    spec.notAfter = 0;
    // This later value is the one used: an hour before the epoch, so a notAfter of exactly 0 still
    // follows notBefore.
    spec.notBefore = -3600;
    auto cert = parse(spec);
    EXPECT_EQ(cert->notAfter, 0);
    EXPECT_EQ(cert->expiryText(), "N/A");
}

// Restores the process's time zone when a test changed it.
class TimeZone {
  public:
    // Remembers TZ only when set, so the destructor can tell an absent variable from one that was
    // set; tzset makes the C library take up the new zone.
    explicit TimeZone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            saved_ = old;
            hadTz_ = true;
        }
        setenv("TZ", tz, 1);
        tzset();
    }
    // Puts back or removes TZ and calls tzset again, so later tests run under the original zone.
    ~TimeZone() {
        if (hadTz_) {
            setenv("TZ", saved_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::string saved_;
    bool hadTz_ = false;
};

class TimeValues : public ::testing::TestWithParam<const char*> {};

// Validity is compared with the current time as true seconds since 1970 UTC, wherever the
// workstation is: a fresh one-hour certificate is valid, one that ended an hour ago is not.
TEST_P(TimeValues, AreUtcWhateverTheLocalZone) {
    // The zone holds for the whole test and is undone when zone leaves scope.
    TimeZone zone(GetParam());
    const std::int64_t now = std::time(nullptr);

    CertSpec fresh;
    fresh.notBefore = now - 60;
    fresh.explicitNotAfter = true;
    fresh.notAfter = now + 3600;
    auto valid = parse(fresh);
    // Exact equality shows the parsed seconds match the spec's UTC seconds in every zone, so under
    // EST5 no 18000-second shift appears.
    EXPECT_EQ(valid->notBefore, now - 60);
    EXPECT_EQ(valid->notAfter, now + 3600);
    EXPECT_LE(valid->notBefore, now);
    EXPECT_GT(valid->notAfter, now);

    CertSpec old;
    old.notBefore = now - 7200;
    old.explicitNotAfter = true;
    old.notAfter = now - 3600;
    EXPECT_LT(parse(old)->notAfter, now);

    CertSpec fixed;
    fixed.notBefore = kMay4th2031Noon - 86400;
    fixed.explicitNotAfter = true;
    fixed.notAfter = kMay4th2031Noon;
    auto cert = parse(fixed);
    EXPECT_EQ(cert->notAfter, kMay4th2031Noon);
    // The clock reading written in the certificate, not shifted by the local zone.
    EXPECT_EQ(cert->expiryText(), "2031-05-04 12:00:00");
}

// Zones at zero, ahead of UTC, behind it, and one with daylight saving.
INSTANTIATE_TEST_SUITE_P(Certificate, TimeValues,
                         ::testing::Values("UTC0", "EET-2", "EST5", "NZST-12NZDT"),
                         [](const auto& info) {
                             // Test names allow only letters, digits and underscores, so "EET-2"
                             // becomes "EET_2".
                             std::string n = info.param;
                             for (auto& c : n) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     c = '_';
                                 }
                             }
                             return n;
                         });

// Dates from 2050 on are encoded as GeneralizedTime rather than UTCTime, so this exercises the
// other time encoding.
TEST(Certificate, GeneralizedTimeBeyond2049) {
    // 2051-01-01 00:00:00 UTC, written as GeneralizedTime.
    constexpr std::int64_t k2051 = 2556144000;
    CertSpec spec;
    spec.notBefore = k2051 - 86400;
    spec.explicitNotAfter = true;
    spec.notAfter = k2051;
    auto cert = parse(spec);
    EXPECT_EQ(cert->notAfter, k2051);
    EXPECT_EQ(cert->expiryText(), "2051-01-01 00:00:00");
}

}  // namespace
}  // namespace ovik::pcsign
