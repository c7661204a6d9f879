// The certificate and session cache: its lists, identities and the store clean-up of each
// removal. No virtual reader runs here: every eject fails at once and must not matter.
#include <gtest/gtest.h>

#include "backend/auth_api.h"
#include "vcard/cert_cache.h"
#include "vcard/cert_cache_store.h"
#include "vcard/vreader_client.h"
#include "platform/cert_store.h"
#include "vcard_certs.h"
#include "vcard_support.h"

namespace ovik::pcsign {
namespace {

using namespace vcardtest;

// A fixed clock reading the cache sees through the fixture's now member. Certificate and session
// expiries are placed around it.
constexpr std::int64_t kNow = 2000000000;

CertPtr cert(const std::string& der) {
    return OvikCertificate::create(der);
}

// A card authentication certificate: the identity of an eID user.
CertPtr cardIdentity(const std::string& nationalNumber, const std::string& name = "Alice Smith") {
    // Valid for 5 * 365 * 86400 = 157,680,000 seconds.
    CertSpec spec;
    spec.commonName = name + " (Authentication)";
    spec.nationalNumber = nationalNumber;
    spec.validFor = 5 * 365 * 86400;
    spec.issuer = "Test eID CA";
    return cert(makeCert(spec));
}

// With notAfter 0 makeCert's own validity is used. Otherwise the window is one day ending at
// notAfter: notAfter = kNow gives notBefore = kNow - 86400 and validFor = 86400.
CertPtr remoteCert(const std::string& nationalNumber, std::int64_t notAfter = 0,
                   const char* policy = kEidPolicy) {
    CertSpec spec;
    spec.nationalNumber = nationalNumber;
    spec.policy = policy;
    if (notAfter) {
        spec.notBefore = notAfter - 86400;
        spec.validFor = 86400;
    }
    return cert(makeCert(spec));
}

// By default a session expires 600 seconds after kNow, so purges in these tests keep it.
SessionPtr session(const std::string& id, std::int64_t expiration = kNow + 600) {
    return std::make_shared<AuthSession>(id, expiration);
}

// add must return 0, so the certificate is really in the user store before a test checks that
// removal takes it out.
void putInStore(const CertPtr& c) {
    ASSERT_EQ(platform::CertificateStore::openUserStore()->add(c->der), 0u);
}

class CertCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folders();
        resetStore();
    }

    // Ejects go nowhere, once, without waiting.
    VirtualReaderClient reader{{"ovik_vreader_pipe_absent", 1, std::chrono::milliseconds(0),
                                std::chrono::milliseconds(100)}};
    // Mutable so a test can move the cache's clock forward between purges.
    std::int64_t now = kNow;
    // The 11 is a capacity: the twelfth-identity test shows that a twelfth entry drops the first.
    CertCacheImpl cache{{11, [this] { return now; }}, &reader};
};

TEST_F(CertCacheTest, IdentitiesCompareBySameCertificateNotByPointer) {
    CertPtr id = cardIdentity("11000000101");
    // A separate object parsed from the same DER; lookups must still match it to id.
    CertPtr sameAgain = cert(id->der);
    CertPtr c = remoteCert("11000000101");
    cache.storeCertificate(id, c);
    cache.storeSession(id, session("s1"));
    EXPECT_EQ(cache.findCertificate(sameAgain), c);
    EXPECT_EQ(cache.findSession(sameAgain)->sessionId(), "s1");
    EXPECT_EQ(cache.findIdentityOf(cert(c->der)), id);
    // The same national number on a newly made card certificate is a different identity, so
    // nothing is found.
    EXPECT_FALSE(cache.findCertificate(cardIdentity("11000000101")));  // same holder, other card
    EXPECT_FALSE(cache.findCertificate(nullptr));
    EXPECT_FALSE(cache.findIdentityOf(nullptr));
    // A null identity or certificate is ignored and leaves the earlier entry in place.
    cache.storeCertificate(nullptr, c);
    cache.storeCertificate(id, nullptr);
    EXPECT_EQ(cache.findCertificate(id), c);
}

TEST_F(CertCacheTest, TwelfthIdentityDropsTheFirstWithoutCleanUp) {
    std::vector<CertPtr> ids;
    std::vector<CertPtr> certs;
    for (int i = 0; i < 12; ++i) {
        ids.push_back(cardIdentity("nn" + std::to_string(i)));
        certs.push_back(remoteCert("nn" + std::to_string(i)));
    }
    // Only the first remote certificate is put in the store, to show that eviction leaves it
    // there.
    putInStore(certs[0]);
    for (int i = 0; i < 12; ++i) {
        cache.storeCertificate(ids[i], certs[i]);
        cache.storeSession(ids[i], session("s" + std::to_string(i)));
    }
    EXPECT_FALSE(cache.findCertificate(ids[0]));
    EXPECT_FALSE(cache.findSession(ids[0]));
    for (int i = 1; i < 12; ++i) {
        EXPECT_EQ(cache.findCertificate(ids[i]), certs[i]) << i;
        EXPECT_TRUE(cache.findSession(ids[i])) << i;
    }
    EXPECT_TRUE(isCertificateInStore(certs[0]->der));

    // Lookups do not reorder: the oldest insertion (the second) goes next.
    cache.findCertificate(ids[1]);
    CertPtr extra = cardIdentity("extra");
    cache.storeCertificate(extra, remoteCert("extra"));
    EXPECT_FALSE(cache.findCertificate(ids[1]));
    EXPECT_TRUE(cache.findCertificate(ids[2]));
}

// Replacing the certificate of an identity removes the old one from the store and nothing else
// there.
TEST_F(CertCacheTest, NewCertificateForACachedIdentityCleansTheOldOneUp) {
    CertPtr id = cardIdentity("11000000101");
    CertPtr old = remoteCert("11000000101");
    CertPtr fresh = remoteCert("11000000101");
    CertPtr other = remoteCert("other");
    putInStore(old);
    putInStore(other);
    cache.storeCertificate(id, old);
    cache.storeCertificate(id, fresh);  // the eject fails: ignored
    EXPECT_EQ(cache.findCertificate(id), fresh);
    EXPECT_FALSE(isCertificateInStore(old->der));
    EXPECT_TRUE(isCertificateInStore(other->der));
    // The replaced certificate no longer maps back to the identity.
    EXPECT_FALSE(cache.findIdentityOf(old));
}

TEST_F(CertCacheTest, SessionsAreReplacedPerIdentityAndFoundById) {
    CertPtr a = cardIdentity("a");
    CertPtr b = cardIdentity("b");
    cache.storeSession(a, session("first"));
    cache.storeSession(b, session("second"));
    cache.storeSession(a, session("third"));
    EXPECT_EQ(cache.findSession(a)->sessionId(), "third");
    EXPECT_FALSE(cache.findSessionById("first"));
    // The lookup by id returns the very session object the lookup by identity gives.
    EXPECT_EQ(cache.findSessionById("second"), cache.findSession(b));
    EXPECT_FALSE(cache.findSessionById(""));
}

TEST_F(CertCacheTest, ForgetRemovesBothEntriesAndTheStoreCopy) {
    CertPtr id = cardIdentity("a");
    CertPtr c = remoteCert("a");
    putInStore(c);
    cache.storeCertificate(id, c);
    cache.storeSession(id, session("s"));
    // Forget works with a fresh parse of the identity's DER, not only with the stored pointer.
    cache.forget(cert(id->der));
    EXPECT_FALSE(cache.findCertificate(id));
    EXPECT_FALSE(cache.findSession(id));
    EXPECT_FALSE(isCertificateInStore(c->der));
    cache.forget(id);  // twice is harmless
}

TEST_F(CertCacheTest, ForgetUserMatchesNationalNumbersAndIgnoresAnEmptyText) {
    CertPtr aliceCard = cardIdentity("11000000101");
    // A second card of the same holder: same national number, another certificate.
    CertPtr aliceOtherCard = cardIdentity("11000000101", "Alice S");
    CertPtr bobCard = cardIdentity("22000000203", "Bob");
    CertPtr aliceRemote1 = remoteCert("11000000101");
    CertPtr aliceRemote2 = remoteCert("11000000101");
    CertPtr bobRemote = remoteCert("22000000203");
    for (const CertPtr& c : {aliceRemote1, aliceRemote2, bobRemote}) {
        putInStore(c);
    }
    cache.storeCertificate(aliceCard, aliceRemote1);
    cache.storeCertificate(aliceOtherCard, aliceRemote2);
    cache.storeCertificate(bobCard, bobRemote);
    cache.storeSession(aliceCard, session("a1"));
    cache.storeSession(bobCard, session("b1"));

    // An empty national number must remove nothing from the cache or the store.
    cache.forgetUser("");
    EXPECT_TRUE(cache.findCertificate(aliceCard));
    EXPECT_TRUE(cache.findSession(aliceCard));
    EXPECT_TRUE(isCertificateInStore(aliceRemote1->der));

    // Every identity with this national number goes, along with its session and store copy; Bob's
    // entries stay.
    cache.forgetUser("11000000101");
    EXPECT_FALSE(cache.findCertificate(aliceCard));
    EXPECT_FALSE(cache.findCertificate(aliceOtherCard));
    EXPECT_FALSE(cache.findSession(aliceCard));
    EXPECT_FALSE(isCertificateInStore(aliceRemote1->der));
    EXPECT_FALSE(isCertificateInStore(aliceRemote2->der));
    EXPECT_EQ(cache.findCertificate(bobCard), bobRemote);
    EXPECT_TRUE(cache.findSession(bobCard));
    EXPECT_TRUE(isCertificateInStore(bobRemote->der));
}

// The expiry boundary: an entry expiring at exactly now is kept, one that expired a second before
// is dropped.
TEST_F(CertCacheTest, PurgeKeepsWhatExpiresExactlyNow) {
    CertPtr idNow = cardIdentity("now");
    CertPtr idPast = cardIdentity("past");
    CertPtr certNow = remoteCert("now", kNow);
    CertPtr certPast = remoteCert("past", kNow - 1);
    ASSERT_EQ(certNow->notAfter, kNow);
    putInStore(certNow);
    putInStore(certPast);
    cache.storeCertificate(idNow, certNow);
    cache.storeCertificate(idPast, certPast);
    cache.storeSession(idNow, session("now", kNow));
    cache.storeSession(idPast, session("past", kNow - 1));
    // The earliest expiry over certificates and sessions; 0 once both lists are empty.
    EXPECT_EQ(cache.earliestExpiry(), kNow - 1);

    cache.purgeExpired();
    EXPECT_EQ(cache.findCertificate(idNow), certNow);
    EXPECT_TRUE(cache.findSession(idNow));
    EXPECT_FALSE(cache.findCertificate(idPast));
    EXPECT_FALSE(cache.findSession(idPast));
    EXPECT_TRUE(isCertificateInStore(certNow->der));
    EXPECT_FALSE(isCertificateInStore(certPast->der));
    EXPECT_EQ(cache.earliestExpiry(), kNow);

    // One second later the entries expiring at kNow are past and go.
    now = kNow + 1;
    cache.purgeExpired();
    EXPECT_FALSE(cache.findCertificate(idNow));
    EXPECT_EQ(cache.earliestExpiry(), 0);
}

TEST_F(CertCacheTest, WalletIdentityIsTheFirstWalletCertificate) {
    EXPECT_FALSE(cache.findWalletIdentity());
    CertPtr eid = remoteCert("a");
    CertPtr wallet1 = remoteCert("b", 0, kWalletPolicy);
    CertPtr wallet2 = remoteCert("c", 0, kWalletTestPolicy);
    cache.storeCertificate(cardIdentity("a"), eid);
    EXPECT_FALSE(cache.findWalletIdentity());
    // A wallet certificate is its own identity.
    cache.storeCertificate(wallet1, wallet1);
    cache.storeCertificate(wallet2, wallet2);
    EXPECT_EQ(cache.findWalletIdentity(), wallet2);  // most recent first
    EXPECT_EQ(cache.findIdentityOf(wallet1), wallet1);
}

TEST_F(CertCacheTest, ClearEmptiesBothListsAndTakesOnlyServiceCertificatesFromTheStore) {
    CertPtr id = cardIdentity("a");
    CertPtr c = remoteCert("a");
    CertSpec ordinarySpec;
    ordinarySpec.validFor = 365 * 86400;
    CertPtr ordinary = cert(makeCert(ordinarySpec));
    // A wallet-policy certificate that was never cached, to show clear takes store certificates by
    // policy, not by cache membership.
    CertPtr notCached = remoteCert("someone else", 0, kWalletPolicy);
    for (const CertPtr& x : {c, ordinary, notCached}) {
        putInStore(x);
    }
    cache.storeCertificate(id, c);
    cache.storeSession(id, session("s"));
    // Captures log lines written from here on.
    LogMark mark;
    cache.clear();
    EXPECT_FALSE(cache.findCertificate(id));
    EXPECT_FALSE(cache.findSession(id));
    EXPECT_FALSE(isCertificateInStore(c->der));
    EXPECT_FALSE(isCertificateInStore(notCached->der));
    EXPECT_TRUE(isCertificateInStore(ordinary->der));
    // The eject of every card failed here, so its success line is not written.
    EXPECT_FALSE(mark.contains("All vcards ejected"));
}

// Both calls yield the same address.
TEST(CertCacheInstance, IsOneProcessWideObject) {
    EXPECT_EQ(&CertCache::instance(), &CertCache::instance());
}

}  // namespace
}  // namespace ovik::pcsign
