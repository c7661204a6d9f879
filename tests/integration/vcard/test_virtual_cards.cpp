// Installing the remote certificate as a virtual card and the certificate cache's clean-up, against
// the test service, which copies an inserted card's certificate into the store after a delay.
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <utility>

#include "backend/auth_api.h"
#include "core/errors.h"
#include "platform/cert_store.h"
#include "sim_fixture.h"
#include "tests/support/eventually.h"
#include "vcard/cert_cache.h"
#include "vcard/cert_cache_store.h"
#include "vcard_certs.h"

namespace ovik::pcsign {
namespace {

using namespace vcardtest;
using std::chrono::milliseconds;

// Store checks 5 ms apart, 100 of them, so a propagation that never comes times out in about half
// a second instead of the default ten.
const PropagationWait kFastWait{100, milliseconds(5)};

// Returns the message of an InternalErrorException thrown by fn, or a fixed text when nothing was
// thrown so a failed comparison shows it. Other exceptions pass through.
std::string timeoutOf(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const InternalErrorException& e) {
        return e.getMessage();
    }
    return "no InternalErrorException";
}

using InsertVirtualCardTest = SimTest;

TEST_F(InsertVirtualCardTest, NewCertificateEjectsStaleCardInsertsAndWaitsForTheStore) {
    // The service copies the certificate into the store only 60 ms after the insert, so the client
    // has to wait and check repeatedly.
    ASSERT_TRUE(sim->ok("delay 60"));
    std::string der = signingCert("1");
    LogMark mark;
    insertVirtualCard(client, kFastWait, der, "sub", "root", false);
    EXPECT_TRUE(isCertificateInStore(der));
    // A possibly stale card with the same thumbprint is ejected before inserting. The final false
    // argument shows up as diw=0.
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"eject:" + tp(der), "insert:" + tp(der) + ":diw=0"}));
    std::string log = mark.since();
    EXPECT_NE(log.find("[DEBUG] Installing signing certificate in Windows certificate store..."),
              std::string::npos);
    EXPECT_NE(log.find("[DEBUG] Virtual card inserted successfully"), std::string::npos);
    EXPECT_NE(log.find("[DEBUG] Waiting for certificate to become available in Windows store..."),
              std::string::npos);
    auto at = log.find("Certificate propagated successfully after ");
    ASSERT_NE(at, std::string::npos) << log;
    // 42 is the length of "Certificate propagated successfully after ", so atoi reads the check
    // count that follows it.
    int checks = std::atoi(log.c_str() + at + 42);
    EXPECT_GT(checks, 1);  // the service waited 60 ms, the checks are 5 ms apart
    // The count is followed by " attempts" and the line ends in "\r".
    EXPECT_EQ(log.compare(log.find(' ', at + 42), 10, " attempts\r"), 0) << log;

    // Ejecting takes it out of the store again.
    client.eject(der);
    EXPECT_FALSE(isCertificateInStore(der));
}

TEST_F(InsertVirtualCardTest, CertificateAlreadyInTheStoreIsInsertedWithoutEjectOrWait) {
    std::string der = signingCert("1", kWalletPolicy);
    // The certificate is put into the store in advance, so the insert finds it already present.
    ASSERT_EQ(platform::CertificateStore::openUserStore()->add(der), 0u);
    LogMark mark;
    insertVirtualCard(client, kFastWait, der, "", "", true);
    // No eject and no wait: one insert, with the true argument showing as diw=1.
    EXPECT_EQ(requests(), std::vector<std::string>{"insert:" + tp(der) + ":diw=1"});
    EXPECT_TRUE(mark.contains("[DEBUG] Certificate already in the store; vcard inserted"));
    EXPECT_FALSE(mark.contains("Waiting for certificate"));
}

TEST_F(InsertVirtualCardTest, CertificateThatNeverArrivesTimesOutAndIsEjectedAgain) {
    // noprop makes the service never copy the certificate into the store, so every check fails.
    ASSERT_TRUE(sim->ok("fault noprop"));
    std::string der = signingCert("1");
    LogMark mark;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(timeoutOf([&] { insertVirtualCard(client, kFastWait, der, "", "", false); }),
              "Timeout; the certificate was not propagated");
    // 100 checks have 99 gaps, so at least 99 × 5 ms = 495 ms must pass before the timeout.
    EXPECT_GE(std::chrono::steady_clock::now() - start, (kFastWait.checks - 1) * kFastWait.interval)
        << "the checks were not spaced";
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"eject:" + tp(der), "insert:" + tp(der) + ":diw=0",
                                        "eject:" + tp(der)}));
    EXPECT_EQ(cards(), "ok 0");
    EXPECT_TRUE(mark.contains("[ERROR] Certificate propagation timeout after 100 attempts\r\n"));
}

TEST_F(InsertVirtualCardTest, FullReaderFailsTheInstallation) {
    // Three cards fill the simulated reader in this setup.
    for (int i = 0; i < 3; ++i) {
        insertVirtualCard(client, kFastWait, signingCert(std::to_string(i)), "", "", false);
    }
    std::string der = signingCert("fourth");
    EXPECT_THROW(insertVirtualCard(client, kFastWait, der, "", "", false),
                 NoAvailableSlotsException);
    EXPECT_FALSE(isCertificateInStore(der));
}

// The program checks the store 100 times, 100 ms apart: it gives up after about ten seconds.
TEST(PropagationWaitDefaults, AHundredChecksATenthOfASecondApart) {
    const PropagationWait defaults;
    EXPECT_EQ(defaults.checks, 100);
    EXPECT_EQ(defaults.interval, milliseconds(100));
}

TEST_F(InsertVirtualCardTest, DefaultWaitSeesAQuickPropagation) {
    // Uses the program's shared client with default options and the default wait of 100 ms between
    // checks.
    virtualReaderClient().setOptions(VirtualReaderOptions{});
    ASSERT_TRUE(sim->ok("delay 250"));
    std::string quick = signingCert("1");
    auto start = std::chrono::steady_clock::now();
    LogMark mark;
    insertVirtualCard(quick, "", "", false);
    auto elapsed = std::chrono::steady_clock::now() - start;
    // Checks 100 ms apart: no more of them ran than the time taken allows (a loaded machine only
    // makes them fewer, so the count itself is not fixed).
    const std::string log = mark.since();
    const std::string done = "Certificate propagated successfully after ";
    auto at = log.find(done);
    ASSERT_NE(at, std::string::npos) << log;
    const int checks = std::atoi(log.c_str() + at + done.size());
    EXPECT_GE(checks, 1) << log;
    // k checks span k - 1 intervals. For example, 3 checks need at least 200 ms, which the 250 ms
    // delay more than covers.
    EXPECT_LE(milliseconds(100) * (checks - 1), elapsed) << log;
    EXPECT_EQ(cards(), "ok 1 " + tp(quick));
}

// A certificate cache wired to this fixture's client, so its ejects reach the simulated service.
// install puts a card into the reader and its certificate into the store before the cache sees it.
class CacheWithReaderTest : public SimTest {
  protected:
    CertPtr install(const std::string& der) {
        insertVirtualCard(client, kFastWait, der, "", "", false);
        return OvikCertificate::create(der);
    }
    static CertPtr identity(const std::string& nn) {
        CertSpec spec;
        spec.commonName = "Card " + nn;
        spec.nationalNumber = nn;
        // Valid for a year, so purgeExpired never removes these identities.
        spec.validFor = 365 * 86400;
        return OvikCertificate::create(makeCert(spec));
    }

    CertCacheImpl cache{{}, &client};
};

TEST_F(CacheWithReaderTest, NewCertificateForACachedIdentityRemovesTheOldCardAndCopy) {
    CertPtr id = identity("1");
    CertPtr old = install(signingCert("1"));
    cache.storeCertificate(id, old);
    CertPtr fresh = install(signingCert("1"));
    // The second certificate for the same identity replaces the first, and the cache ejects the
    // old card.
    cache.storeCertificate(id, fresh);
    EXPECT_EQ(requests().back(), "eject:" + tp(old->der));
    EXPECT_EQ(cards(), "ok 1 " + tp(fresh->der));
    EXPECT_FALSE(isCertificateInStore(old->der));
    EXPECT_TRUE(isCertificateInStore(fresh->der));
}

TEST_F(CacheWithReaderTest, OldCardIsEjectedEvenWhenTheStoreCannotBeOpened) {
    CertPtr id = identity("1");
    CertPtr old = install(signingCert("1"));
    cache.storeCertificate(id, old);
    CertPtr fresh = install(signingCert("1"));

    std::string saved = std::getenv("SCRIVO_CERTSTORE_DIR");
    // A regular file named blocker makes blocker/store impossible to create or open as a store
    // folder.
    std::ofstream(folders().root() / "blocker") << "x";
    ::setenv("SCRIVO_CERTSTORE_DIR", (folders().root() / "blocker" / "store").c_str(), 1);
    cache.storeCertificate(id, fresh);
    ::setenv("SCRIVO_CERTSTORE_DIR", saved.c_str(), 1);

    // The cache is updated even though the store could not be opened.
    EXPECT_EQ(cache.findCertificate(id), fresh);
    EXPECT_EQ(requests().back(), "eject:" + tp(old->der));
    EXPECT_EQ(cards(), "ok 1 " + tp(fresh->der));
}

TEST_F(CacheWithReaderTest, OldCopyLeavesTheStoreEvenWhenTheEjectFails) {
    // Two attempts, so the failing eject gives up quickly.
    client.setOptions(fastOptions(2));
    CertPtr id = identity("1");
    CertPtr old = install(signingCert("1"));
    cache.storeCertificate(id, old);
    CertPtr fresh = install(signingCert("1"));
    // Sets the service to fail requests, so the eject of the old card fails.
    ASSERT_TRUE(sim->ok("fault status 3 0"));
    cache.storeCertificate(id, fresh);
    ASSERT_TRUE(sim->ok("fault clear"));
    EXPECT_EQ(cache.findCertificate(id), fresh);
    EXPECT_FALSE(isCertificateInStore(old->der));
    EXPECT_TRUE(isCertificateInStore(fresh->der));
}

TEST_F(CacheWithReaderTest, TwelfthIdentityLeavesTheFirstCardAndCopyInPlace) {
    // Room for 20 cards, so the reader's capacity plays no part.
    ASSERT_TRUE(sim->ok("maxcards 20"));
    CertPtr first = install(signingCert("0"));
    CertPtr firstId = identity("0");
    cache.storeCertificate(firstId, first);
    for (int i = 1; i < 12; ++i) {
        // These certificates are never installed, so storing them sends no request to the service.
        cache.storeCertificate(identity(std::to_string(i)),
                               OvikCertificate::create(signingCert("x")));
        // The first identity survives while there are up to eleven entries. Adding the twelfth (i
        // == 11) drops it.
        EXPECT_EQ(cache.findCertificate(firstId), i < 11 ? first : nullptr) << i;
    }
    EXPECT_FALSE(cache.findIdentityOf(first));
    EXPECT_TRUE(isCertificateInStore(first->der));
    EXPECT_EQ(cards(), "ok 1 " + tp(first->der));
    // Dropping the entry this way neither ejects the card nor removes the store copy.
    EXPECT_EQ(requests().size(), 2u);  // the eject and insert of the installation, nothing since
}

// A removal whose eject the reader service takes and does not answer yet: meanwhile another
// thread reads the cache and is answered, while the removal still waits for the service.
TEST_F(CacheWithReaderTest, ASlowReaderServiceDoesNotStallTheCachesReaders) {
    // Each way of removing an identity that makes the cache eject a card.
    struct Case {
        const char* name;
        std::function<void(CertCache&, const CertPtr& id)> remove;
    } cases[] = {
        {"forget", [](CertCache& c, const CertPtr& id) { c.forget(id); }},
        {"forgetUser", [](CertCache& c, const CertPtr& id) { c.forgetUser(id->nationalNumber); }},
        {"a new certificate",
         [](CertCache& c, const CertPtr& id) {
             c.storeCertificate(id, OvikCertificate::create(signingCert(id->nationalNumber)));
         }},
    };
    // The reply limit only ends the held exchange if the test's own release never came.
    client.setOptions([] {
        // One attempt, so the eject that fails after the restart is not retried.
        auto o = fastOptions(1);
        o.replyTimeout = std::chrono::seconds(60);
        return o;
    }());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CertPtr id = identity("1");
        const CertPtr otherId = identity("2");
        const CertPtr other = OvikCertificate::create(signingCert("2"));
        cache.storeCertificate(id, OvikCertificate::create(signingCert("1")));
        cache.storeCertificate(otherId, other);
        // The request count before the fault shows when the held eject has reached the service.
        const long before = sim->stat("requests");
        // The service takes the next exchange and does not answer it.
        ASSERT_TRUE(sim->ok("fault noreply 1"));

        auto removal = std::async(std::launch::async, [&] { c.remove(cache, id); });
        ASSERT_TRUE(testing::eventually([&] { return sim->stat("requests") > before; }))
            << "the eject never reached the service";
        auto reading = std::async(std::launch::async, [&] {
            return std::pair{cache.findCertificate(otherId), cache.findWalletIdentity()};
        });
        const auto [found, wallet] = reading.get();
        EXPECT_EQ(found, other);
        EXPECT_FALSE(wallet);
        // The removal is still waiting, so the lookup above did not wait for the eject.
        EXPECT_EQ(removal.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
            << "the reader was answered only once the eject had ended";

        ASSERT_TRUE(sim->ok("restart"));  // drops the held exchange: the eject fails, ignored
        removal.get();
        ASSERT_TRUE(sim->ok("fault clear"));
        // Empties the cache so the next case starts from the same state.
        cache.clear();
    }
}

TEST_F(CacheWithReaderTest, ForgetAndPurgeEjectTheirCards) {
    CertPtr a = install(signingCert("a"));
    CertSpec expiredSpec;
    expiredSpec.policy = kEidPolicy;
    // Valid from two days ago for one day, so it expired a day ago.
    expiredSpec.notBefore = std::time(nullptr) - 2 * 86400;
    expiredSpec.validFor = 86400;
    CertPtr expired = install(makeCert(expiredSpec));
    CertPtr idA = identity("a");
    cache.storeCertificate(idA, a);
    cache.storeCertificate(identity("b"), expired);
    // Only the expired card is ejected and its copy removed from the store.
    cache.purgeExpired();
    EXPECT_EQ(cards(), "ok 1 " + tp(a->der));
    EXPECT_FALSE(isCertificateInStore(expired->der));
    // A freshly parsed copy of the identity, so forget must match by content rather than by the
    // same object.
    cache.forget(OvikCertificate::create(idA->der));
    EXPECT_EQ(cards(), "ok 0");
    EXPECT_FALSE(isCertificateInStore(a->der));
}

TEST_F(CacheWithReaderTest, ClearEjectsEveryCardAndKeepsOrdinaryCertificates) {
    CertSpec ordinarySpec;
    ordinarySpec.validFor = 365 * 86400;
    std::string ordinary = makeCert(ordinarySpec);
    // A certificate unrelated to any virtual card, placed directly in the store.
    ASSERT_EQ(platform::CertificateStore::openUserStore()->add(ordinary), 0u);
    CertPtr a = install(signingCert("a"));
    // b is installed but never handed to the cache; clear must still eject it and remove its store
    // copy.
    CertPtr b = install(signingCert("b", kWalletPolicy));
    CertPtr idA = identity("a");
    cache.storeCertificate(idA, a);
    cache.storeSession(idA, std::make_shared<AuthSession>("s", 0));
    ASSERT_TRUE(cache.findSession(idA));
    LogMark mark;
    cache.clear();
    EXPECT_EQ(cards(), "ok 0");
    // "eject:-" is a single request that ejects every card at once.
    EXPECT_EQ(requests().back(), "eject:-");
    EXPECT_FALSE(isCertificateInStore(a->der));
    EXPECT_FALSE(isCertificateInStore(b->der));
    EXPECT_TRUE(isCertificateInStore(ordinary));
    EXPECT_FALSE(cache.findSession(idA));
    EXPECT_FALSE(cache.findCertificate(idA));
    // The list after the colon is empty.
    EXPECT_TRUE(mark.contains("[DEBUG] All vcards ejected: \r\n"));
}

}  // namespace
}  // namespace ovik::pcsign
