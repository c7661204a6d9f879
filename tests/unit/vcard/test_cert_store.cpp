// The user's certificate store: the folder of the platform layer and the store operations of the
// certificate cache on top of it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "core/errors.h"
#include "platform/cert_store.h"
#include "vcard/cert_cache_store.h"
#include "vcard/vreader_client.h"
#include "vcard_certs.h"
#include "vcard_support.h"

namespace ovik::pcsign {
namespace {

namespace fs = std::filesystem;
using namespace vcardtest;

class CertStoreTest : public ::testing::Test {
  protected:
    // Each test begins with an empty store folder, so files() and entries() see only what that
    // test wrote; folders() also makes the folders and starts the logger on first use.
    void SetUp() override {
        folders();
        resetStore();
    }

    // Opens a fresh user store on each call and requires add to return 0, which is success;
    // non-zero is an error code. ASSERT_* inside a void helper returns only from the helper, so
    // the calling test carries on after a failure here.
    static void add(const std::string& der) {
        auto store = platform::CertificateStore::openUserStore();
        ASSERT_TRUE(store);
        ASSERT_EQ(store->add(der), 0u);
    }
    // Writes straight into the store folder, past the store's own checks, which is how the tests
    // plant damaged or foreign files.
    static void writeRaw(const std::string& name, const std::string& bytes) {
        std::ofstream(folders().store() / name, std::ios::binary) << bytes;
    }
    // What the store itself accepts as entries, as opposed to files(), which lists everything in
    // the folder.
    static std::vector<std::string> entries() {
        std::vector<std::string> out;
        platform::CertificateStore::openUserStore()->enumerate([&](const auto& e) {
            out.push_back(e.encoded);
            return platform::StoreVisit::Continue;
        });
        return out;
    }
    static std::vector<std::string> files() {
        std::vector<std::string> out;
        // Sorted after listing, so comparisons do not depend on the order in which the directory
        // yields names.
        for (const auto& e : fs::directory_iterator(folders().store())) {
            out.push_back(e.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

// Throws what fn throws and returns its message; fails the test when fn returns normally.
template <class Fn>
std::string messageOf(Fn fn) {
    // Only InternalErrorException is caught; any other exception leaves messageOf and fails the
    // test through gtest.
    try {
        fn();
    } catch (const InternalErrorException& e) {
        return e.getMessage();
    }
    ADD_FAILURE() << "no InternalErrorException";
    return {};
}

TEST_F(CertStoreTest, EntriesAreNamedByThumbprintWrittenWholeAndReplacedNotDuplicated) {
    std::string der = signingCert("11000000101");
    add(der);
    add(der);
    // Adding the same DER twice leaves one file, named by the certificate's thumbprint plus
    // ".der", so a second add replaces the entry instead of adding a copy.
    ASSERT_EQ(files(), std::vector<std::string>{platform::certificateThumbprint(der) + ".der"});
    std::ifstream in(folders().store() / files()[0], std::ios::binary);
    std::string onDisk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(onDisk, der);
    EXPECT_TRUE(isCertificateInStore(der));

    // Deleting removes the file itself; the second delete below finds nothing and must still
    // return without throwing.
    deleteCertificateFromStore(der);
    EXPECT_FALSE(isCertificateInStore(der));
    EXPECT_TRUE(files().empty());
    deleteCertificateFromStore(der);  // nothing to delete is not an error
}

TEST_F(CertStoreTest, NonCertificatesAreNeverAdded) {
    auto store = platform::CertificateStore::openUserStore();
    std::string der = signingCert("1");
    // Garbage, a valid DER followed by extra bytes, and empty input are all refused with a
    // non-zero code, and none of them leaves a file behind.
    EXPECT_NE(store->add("not a certificate"), 0u);
    EXPECT_NE(store->add(der + "trailing"), 0u);
    EXPECT_NE(store->add(""), 0u);
    EXPECT_TRUE(files().empty());
}

// The platform tells certificates apart by issuer and serial number only.
TEST_F(CertStoreTest, CertificatesCompareByIssuerAndSerialNumber) {
    CertSpec stored;
    // A fixed serial, because the default of 0 gives each certificate a new serial and the
    // look-alikes below must share it or differ from it on purpose.
    stored.serial = 4242;
    add(makeCert(stored));

    struct Case {
        const char* what;
        CertSpec spec;
        bool same;
    };
    CertSpec otherSubject = stored;
    otherSubject.commonName = "Bob Jones";
    otherSubject.nationalNumber = "99000000901";
    CertSpec otherSerial = stored;
    otherSerial.serial = 4243;
    CertSpec otherIssuer = stored;
    otherIssuer.issuer = "Another CA";
    // Only a change of issuer or serial makes a certificate count as absent; a changed subject
    // still matches the stored entry.
    for (const Case& c :
         {Case{"other subject, same issuer and serial", otherSubject, true},
          Case{"other serial", otherSerial, false}, Case{"other issuer", otherIssuer, false}}) {
        std::string der = makeCert(c.spec);
        EXPECT_EQ(isCertificateInStore(der), c.same) << c.what;
    }
    // Deleting by a look-alike of the same issuer and serial deletes the stored one.
    deleteCertificateFromStore(makeCert(otherSubject));
    EXPECT_TRUE(files().empty());
}

TEST_F(CertStoreTest, DamagedEntriesAreSkippedNeverFatal) {
    std::string good = signingCert("11000000101");
    std::string policyCert = signingCert("1", kWalletPolicy);
    writeRaw("0000garbage.der", "this is not DER");
    writeRaw("0001truncated.der", good.substr(0, good.size() / 2));
    writeRaw("0002empty.der", "");
    writeRaw("0003trailing.der", policyCert + "xx");
    // The store keeps what has a certificate's shape; what is inside is for its readers to judge.
    const std::string shapeOnly("\x30\x07\x30\x00\x30\x00\x03\x01\x00", 9);
    writeRaw("0004shape.der", shapeOnly);
    writeRaw(".unfinished.der.AbC123", policyCert);  // a write that never finished
    writeRaw("notes.txt", policyCert);
    fs::create_directory(folders().store() / "folder.der");
    add(good);

    // Two entries are listed, good and shapeOnly. The half-cut copy, the empty file, the garbage
    // and the certificate with trailing bytes are refused, and neither the unfinished temporary
    // name nor notes.txt is read, even though both hold a whole certificate.
    const std::vector<std::string> listed = entries();
    EXPECT_EQ(listed.size(), 2u);
    EXPECT_NE(std::find(listed.begin(), listed.end(), good), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), shapeOnly), listed.end());
    EXPECT_TRUE(isCertificateInStore(good));
    EXPECT_FALSE(isCertificateInStore(policyCert));
    deleteAllCertificatesFromStore();
    EXPECT_FALSE(isCertificateInStore(good));
    // What the store or its readers do not understand is left alone.
    EXPECT_EQ(files().size(), 8u);
}

TEST_F(CertStoreTest, DeleteAllTakesOnlyTheSigningServiceCertificates) {
    struct Case {
        const char* what;
        CertSpec spec;
        bool deleted;
    };
    auto spec = [](const char* policy, std::int64_t validFor) {
        CertSpec s;
        s.policy = policy;
        s.validFor = validFor;
        return s;
    };
    // Deletion needs one of the four service policies and a validity under seven days: 604799 s is
    // deleted, while 604800 s with the eID policy is kept.
    const Case cases[] = {
        {"eID policy", spec(kEidPolicy, 2 * 86400), true},
        {"eID test policy", spec(kEidTestPolicy, 86400), true},
        {"wallet policy", spec(kWalletPolicy, 604799), true},
        {"wallet test policy", spec(kWalletTestPolicy, 3600), true},
        {"policy but valid seven days", spec(kEidPolicy, 604800), false},
        {"short-lived without policy", spec("", 86400), false},
        {"short-lived with another policy", spec("1.2.3.4.5", 86400), false},
        {"ordinary user certificate", spec("", 365 * 86400), false},
    };
    std::vector<std::string> ders;
    for (const Case& c : cases) {
        ders.push_back(makeCert(c.spec));
        add(ders.back());
    }
    deleteAllCertificatesFromStore();
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(isCertificateInStore(ders[i]), !cases[i].deleted) << cases[i].what;
    }
}

TEST_F(CertStoreTest, FailuresCarryTheirTexts) {
    std::string der = signingCert("11000000101");
    // Unparsable input fails before the store is touched, so it gets the context text, not the
    // open-store text.
    EXPECT_EQ(messageOf([] { isCertificateInStore("junk"); }),
              "Couldn't create certificate context");
    EXPECT_EQ(messageOf([] { deleteCertificateFromStore(""); }),
              "Couldn't create certificate context");

    // A store that cannot be opened: its folder's place is taken by a file.
    fs::path blocker = folders().root() / "blocker";
    std::ofstream(blocker) << "x";
    std::string saved = std::getenv("SCRIVO_CERTSTORE_DIR");
    ::setenv("SCRIVO_CERTSTORE_DIR", (blocker / "store").c_str(), 1);
    std::uint32_t error = 0;
    EXPECT_FALSE(platform::CertificateStore::openUserStore(&error));
    EXPECT_NE(error, 0u);
    EXPECT_EQ(messageOf([&] { isCertificateInStore(der); }), "Couldn't open the certificate store");
    EXPECT_EQ(messageOf([&] { deleteCertificateFromStore(der); }),
              "Couldn't open the certificate store");
    EXPECT_EQ(messageOf([] { deleteAllCertificatesFromStore(); }),
              "Couldn't open the certificate store");
    ::setenv("SCRIVO_CERTSTORE_DIR", saved.c_str(), 1);
}

// Marks a file immutable while it lives: not even its owner (or root) can delete it.
class Undeletable {
  public:
    // The flag is set only when the file opens and both ioctls succeed; set() reports this so the
    // test can skip where the flag cannot be set, for example without the CAP_LINUX_IMMUTABLE
    // privilege.
    explicit Undeletable(const fs::path& file) : fd_(::open(file.c_str(), O_RDONLY)) {
        set_ = fd_ >= 0 && setFlag(true);
    }
    ~Undeletable() {
        // The flag is cleared before the descriptor is closed, so the test folders can be removed
        // afterwards.
        if (set_) {
            setFlag(false);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;
    bool set() const { return set_; }

  private:
    // Reads the current attribute flags and flips only the immutable bit, so the file's other
    // attributes are kept.
    bool setFlag(bool on) {
        int flags = 0;
        if (::ioctl(fd_, FS_IOC_GETFLAGS, &flags) != 0) {
            return false;
        }
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        return ::ioctl(fd_, FS_IOC_SETFLAGS, &flags) == 0;
    }

    int fd_;
    bool set_ = false;
};

TEST_F(CertStoreTest, ACopyThatCannotBeDeletedIsReportedAndTheOthersStillGo) {
    const std::string stuck = signingCert("11000000101");
    const std::string other = signingCert("33000000301", kWalletPolicy);
    add(stuck);
    add(other);
    Undeletable guard(folders().store() / (platform::certificateThumbprint(stuck) + ".der"));
    if (!guard.set()) {
        GTEST_SKIP() << "this file system cannot mark a file immutable";
    }

    // A failed single delete throws and leaves the entry in place.
    EXPECT_EQ(messageOf([&] { deleteCertificateFromStore(stuck); }), "Couldn't delete certificate");
    EXPECT_TRUE(isCertificateInStore(stuck));

    // The mark is taken just before deleteAll, so contains() looks only at lines that deleteAll
    // logged.
    LogMark mark;
    deleteAllCertificatesFromStore();
    EXPECT_TRUE(isCertificateInStore(stuck));
    EXPECT_FALSE(isCertificateInStore(other));
    // deleteAll went on past the stuck copy, deleted the other one, and logged the stuck
    // thumbprint followed by ": " and a reason.
    EXPECT_TRUE(mark.contains("Couldn't delete certificate " +
                              platform::certificateThumbprint(stuck) + ": "))
        << mark.since();
}

TEST_F(CertStoreTest, MissingStoreFolderIsCreatedPrivate) {
    fs::remove_all(folders().store());
    std::string der = signingCert("1");
    // A plain lookup on a store whose folder is gone makes the folder again, with owner-only
    // permissions (0700).
    EXPECT_FALSE(isCertificateInStore(der));
    ASSERT_TRUE(fs::is_directory(folders().store()));
    EXPECT_EQ(fs::status(folders().store()).permissions() & fs::perms::all, fs::perms::owner_all);
}

}  // namespace
}  // namespace ovik::pcsign
