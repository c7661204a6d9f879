// The user's "My" store with real DER certificates: crypt32 on Windows, the store folder on Linux.
#include "platform/cert_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/win_error.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign::platform {
namespace {

std::string readFile(const std::string& name) {
    std::ifstream in(std::string(TEST_CERTS_DIR) + "/" + name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class CertStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
#ifndef _WIN32
        ::setenv("SCRIVO_CERTSTORE_DIR", folder_.path().c_str(), 1);
#endif
        for (auto* c : {&a_, &b_, &aTwin_}) {
            ASSERT_FALSE(c->empty()) << "test certificates missing";
        }
        removeOurs();
    }
    void TearDown() override {
        removeOurs();
#ifndef _WIN32
        ::unsetenv("SCRIVO_CERTSTORE_DIR");
#endif
    }

    // The store of a Windows test machine keeps what tests leave; only ours is looked at.
    std::vector<std::string> ours() {
        std::vector<std::string> found;
        auto store = CertificateStore::openUserStore();
        EXPECT_TRUE(store);
        store->enumerate([&](const StoredCertificate& e) {
            if (e.encoded == a_ || e.encoded == b_ || e.encoded == aTwin_) {
                EXPECT_TRUE(e.x509);
                found.push_back(e.encoded);
            }
            return StoreVisit::Continue;
        });
        return found;
    }
    void removeOurs() {
        auto store = CertificateStore::openUserStore();
        ASSERT_TRUE(store);
        store->enumerate([&](const StoredCertificate& e) {
            if (e.encoded == a_ || e.encoded == b_ || e.encoded == aTwin_) {
                EXPECT_EQ(store->remove(e), winerr::kSuccess);
            }
            return StoreVisit::Continue;
        });
    }

    testing::TempDir folder_{"store"};
    std::string a_ = readFile("a.der"), b_ = readFile("b.der");
    // Same issuer and serial number as a, another key: the platform takes it for the same one.
    std::string aTwin_ = readFile("a-twin.der");
};

TEST_F(CertStoreTest, AddedCertificatesAreFoundAndRemovedWhileEnumerating) {
    uint32_t error = 0;
    auto store = CertificateStore::openUserStore(&error);
    ASSERT_TRUE(store) << error;
    ASSERT_EQ(store->add(a_), winerr::kSuccess);
    ASSERT_EQ(store->add(b_), winerr::kSuccess);
    // A store is opened for one operation; what it changed is seen once it is closed (wine's
    // system store even hides it from stores opened meanwhile).
    store.reset();
    store = CertificateStore::openUserStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->add(b_), winerr::kSuccess);  // a second add replaces, no duplicate
    store.reset();
    auto found = ours();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(std::find(found.begin(), found.end(), a_), found.end());
    EXPECT_NE(std::find(found.begin(), found.end(), b_), found.end());

    // Removing the entry being visited does not end the walk; the next visit still comes.
    store.reset();
    store = CertificateStore::openUserStore();
    ASSERT_TRUE(store);
    int visited = 0;
    StoredCertificate removed;
    store->enumerate([&](const StoredCertificate& e) {
        if (e.encoded == a_ || e.encoded == b_) {
            ++visited;
            EXPECT_EQ(store->remove(e), winerr::kSuccess);
            removed = e;
        }
        return StoreVisit::Continue;
    });
    EXPECT_EQ(visited, 2);
    int left = 0;
    store->enumerate([&](const StoredCertificate& e) {
        left += (e.encoded == a_ || e.encoded == b_);
        return StoreVisit::Continue;
    });
    EXPECT_EQ(left, 0) << "removed entries still listed by the same store";
    store.reset();
#ifndef _WIN32
    // Wine's registry-backed system store forgets deletions when it is closed (real Windows
    // keeps them), so this half of the check runs here only.
    EXPECT_TRUE(ours().empty());
#endif
    store.reset();
    store = CertificateStore::openUserStore();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->remove(removed), winerr::kSuccess) << "a removed entry counts as removed";
}

TEST_F(CertStoreTest, EnumerationStopsWhenAsked) {
    auto store = CertificateStore::openUserStore();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->add(a_), winerr::kSuccess);
    ASSERT_EQ(store->add(b_), winerr::kSuccess);
    store.reset();
    store = CertificateStore::openUserStore();
    ASSERT_TRUE(store);
    int visits = 0;
    store->enumerate([&](const StoredCertificate&) {
        ++visits;
        return StoreVisit::Stop;
    });
    EXPECT_EQ(visits, 1);
}

TEST(CertificateThumbprint, IsTheLowerCaseSha1OfTheDer) {
    EXPECT_EQ(certificateThumbprint(readFile("a.der")), TEST_CERT_A_SHA1);
    EXPECT_NE(certificateThumbprint(readFile("a-twin.der")), TEST_CERT_A_SHA1);
    EXPECT_EQ(certificateThumbprint(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(CertificateIdentity, IssuerAndSerialNumberDecide) {
    auto a = CertificateIdentity::fromDer(readFile("a.der"));
    auto b = CertificateIdentity::fromDer(readFile("b.der"));
    auto twin = CertificateIdentity::fromDer(readFile("a-twin.der"));
    ASSERT_TRUE(a && b && twin);
    EXPECT_EQ(*a, *twin);
    EXPECT_FALSE(*a == *b);
    EXPECT_FALSE(CertificateIdentity::fromDer(""));
    EXPECT_FALSE(CertificateIdentity::fromDer("not a certificate"));
    std::string cut = readFile("a.der");
    cut.resize(cut.size() / 2);
    EXPECT_FALSE(CertificateIdentity::fromDer(cut));
}

}  // namespace
}  // namespace ovik::pcsign::platform
