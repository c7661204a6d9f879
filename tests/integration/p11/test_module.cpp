// The PKCS#11 module in-process, on a real certificate store folder and a stand-in for scrivo on
// the real application pipe: what a signing tool lists, the signatures it gets back (verified with
// the certificate's key), how scrivo's answers and absence reach it, threads and forks.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "p11/der.h"
#include "platform/cert_store.h"
#include "platform/paths.h"
#include "tests/integration/p11/fake_scrivo.h"
#include "tests/support/cert_factory.h"
#include "tests/support/child_program.h"
#include "tests/support/runtime_dir.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign::p11test {
namespace {

namespace fs = std::filesystem;
using testing::KeyKind;
using testing::TestCert;

// The module's slot: tokenPresent expects exactly one slot with a token, and every slot, token and
// session call here names this ID.
constexpr CK_SLOT_ID kSlot = 1;
// The policy every remoteCertificate carries; the listing test shows that a certificate from
// selfSignedDer in the same store adds no objects to the token.
constexpr const char* kWalletTestPolicy = "2.999.2.16.901.13.6.5.2.1000";

// Calls the module's C_GetFunctionList directly, since the module runs in this process; a failure
// is recorded, and the list is returned as it stands.
CK_FUNCTION_LIST* functions() {
    CK_FUNCTION_LIST* list = nullptr;
    EXPECT_EQ(C_GetFunctionList(&list), CKR_OK);
    return list;
}

// A remote signing certificate as the service issues it: short-lived, with the wallet policy.
TestCert remoteCertificate(KeyKind key, const std::string& holder = "Anna Veldan") {
    // Validity starts 60 seconds in the past and ends 86400 seconds (one day) later, so the
    // certificate is current while the test runs; the subject's serialNumber is the same for every
    // holder.
    testing::CertSpec spec;
    spec.subject = {{"CN", holder}, {"serialNumber", "55000000501"}};
    spec.issuer = {{"CN", "Test Remote Signing CA"}};
    spec.notBefore = std::time(nullptr) - 60;
    spec.notAfter = spec.notBefore + 86400;
    spec.explicitNotAfter = true;
    spec.policies = {kWalletTestPolicy};
    spec.key = key;
    return testing::makeCert(spec);
}

// n receives the digest's real length, 32 bytes for SHA-256, 48 for SHA-384, 64 for SHA-512;
// EVP_MAX_MD_SIZE bounds them all.
std::string digestOf(const std::string& data, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<char*>(out), n);
}

// The service: each hash signed with the certificate's key.
FakeScrivo::Responder signingWith(const std::map<std::string, TestCert>& certificates) {
    // The map is captured by copy, so the responder keeps its own certificates; an unknown DER
    // gets INTERNAL_ERROR with no signatures, a known one gets one serviceSignature per hash in
    // the request's order.
    return [certificates](const FakeScrivo::Request& request) {
        FakeScrivo::Answer answer;
        auto it = certificates.find(request.certificate);
        if (it == certificates.end()) {
            answer.code = INTERNAL_ERROR;
            return answer;
        }
        for (const auto& hash : request.hashes) {
            answer.signatures.push_back(serviceSignature(it->second.key.get(), hash));
        }
        return answer;
    };
}

// Every request, whatever its certificate or hashes, gets this code and no signatures.
FakeScrivo::Responder answering(Code code) {
    return [code](const FakeScrivo::Request&) { return FakeScrivo::Answer{code, {}}; };
}

// A PKCS#11 signature checked with the certificate's public key: r||s for EC keys, the PKCS #1
// v1.5 signature over DigestInfo(md, digest) for RSA keys.
bool verifies(const TestCert& cert, const std::string& digest, const std::string& signature) {
    EVP_PKEY* key = cert.key.get();
    // RSA verification uses the signature as it came; for EC keys der is replaced below by a DER
    // re-encoding.
    std::string der = signature;
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                    EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
        return false;
    }
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        // The raw EC form is r followed by s, each half the length: a 64-byte P-256 signature
        // gives two 32-byte integers, which i2d_ECDSA_SIG encodes into the DER form OpenSSL
        // verifies.
        const std::size_t half = signature.size() / 2;
        std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(), ECDSA_SIG_free);
        const auto* bytes = reinterpret_cast<const unsigned char*>(signature.data());
        ECDSA_SIG_set0(sig.get(), BN_bin2bn(bytes, static_cast<int>(half), nullptr),
                       BN_bin2bn(bytes + half, static_cast<int>(half), nullptr));
        unsigned char* out = nullptr;
        const int n = i2d_ECDSA_SIG(sig.get(), &out);
        der.assign(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
        OPENSSL_free(out);
    } else {
        // The digest's length picks the DigestInfo hash as serviceSignature does: 32 bytes means
        // SHA-256, 48 SHA-384, any other length SHA-512.
        const EVP_MD* md = digest.size() == 32   ? EVP_sha256()
                           : digest.size() == 48 ? EVP_sha384()
                                                 : EVP_sha512();
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING);
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md);
    }
    // Verification is over the digest, never the message, so the caller passes the digest that the
    // signature must cover.
    return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(der.data()),
                           der.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                           digest.size()) == 1;
}

// Each test gets a private runtime folder with a certificate store folder inside it, and its own
// C_Initialize in SetUp matched by C_Finalize in TearDown; FakeScrivo instances created in a test
// serve the application pipe in that same runtime folder.
class P11Module : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set before C_Initialize, so the module and openUserStore both use this test's store
        // folder.
        setenv("SCRIVO_CERTSTORE_DIR", (runtime_.root() / "certstore").c_str(), 1);
        fs::create_directories(runtime_.root() / "certstore");
        p_ = functions();
        ASSERT_EQ(p_->C_Initialize(nullptr), CKR_OK);
    }
    void TearDown() override { EXPECT_EQ(p_->C_Finalize(nullptr), CKR_OK); }

    // add returning 0 is taken as success; ASSERT inside a static helper ends only this helper,
    // not the test.
    static void addToStore(const std::string& der) {
        auto store = platform::CertificateStore::openUserStore();
        ASSERT_TRUE(store);
        ASSERT_EQ(store->add(der), 0u);
    }
    // Deletes the certificate's file from the store folder, named by its thumbprint with ".der",
    // without going through CertificateStore.
    static void removeFromStore(const std::string& der) {
        fs::remove(platform::paths::certStoreDir() /
                   (platform::certificateThumbprint(der) + ".der"));
    }

    // Counts slots that have a token; with the module's single slot, 1 means present and 0 absent.
    bool tokenPresent() {
        CK_ULONG count = 0;
        EXPECT_EQ(p_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        return count == 1;
    }
    // Opens a read-only serial session on kSlot; on failure the error is recorded and the handle
    // stays 0.
    CK_SESSION_HANDLE open() {
        CK_SESSION_HANDLE session = 0;
        EXPECT_EQ(p_->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        return session;
    }
    // An empty template matches every object. The loop stops at a batch of zero or at any error,
    // and C_FindObjectsFinal always follows so the session can search again.
    std::vector<CK_OBJECT_HANDLE> find(CK_SESSION_HANDLE session, std::vector<CK_ATTRIBUTE> tmpl) {
        std::vector<CK_OBJECT_HANDLE> found;
        EXPECT_EQ(p_->C_FindObjectsInit(session, tmpl.data(), tmpl.size()), CKR_OK);
        CK_OBJECT_HANDLE batch[2];
        CK_ULONG n = 0;
        // Two at a time, so that a search handed out in parts is seen whole.
        while (p_->C_FindObjects(session, batch, 2, &n) == CKR_OK && n > 0) {
            found.insert(found.end(), batch, batch + n);
        }
        EXPECT_EQ(p_->C_FindObjectsFinal(session), CKR_OK);
        return found;
    }
    // cls stays alive as a parameter until find returns, so the template's pointer to it holds for
    // the whole search.
    std::vector<CK_OBJECT_HANDLE> findClass(CK_SESSION_HANDLE session, CK_OBJECT_CLASS cls) {
        return find(session, {{CKA_CLASS, &cls, sizeof(cls)}});
    }
    std::string attribute(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                          CK_ATTRIBUTE_TYPE type) {
        CK_ATTRIBUTE a{type, nullptr, 0};
        if (p_->C_GetAttributeValue(session, object, &a, 1) != CKR_OK) {
            return "<none>";
        }
        std::string value(a.ulValueLen, '\0');
        a.pValue = value.data();
        EXPECT_EQ(p_->C_GetAttributeValue(session, object, &a, 1), CKR_OK);
        return value;
    }
    // The private key object of the certificate with this DER.
    CK_OBJECT_HANDLE keyOf(CK_SESSION_HANDLE session, const std::string& der) {
        // Finds the certificate object whose CKA_VALUE equals this DER, then the one private key
        // with the same CKA_ID; 0, which PKCS#11 reserves as an invalid handle, means not found or
        // not unique.
        for (CK_OBJECT_HANDLE cert : findClass(session, CKO_CERTIFICATE)) {
            if (attribute(session, cert, CKA_VALUE) == der) {
                std::string id = attribute(session, cert, CKA_ID);
                CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
                auto keys =
                    find(session, {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_ID, id.data(), id.size()}});
                return keys.size() == 1 ? keys[0] : 0;
            }
        }
        return 0;
    }
    // Single-part signing: a null buffer first to learn the length, then the real call into a
    // buffer of that size. The first result other than CKR_OK is returned, and a failed second
    // call leaves signature empty.
    CK_RV sign(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key, CK_MECHANISM_TYPE mechanism,
               const std::string& data, std::string& signature) {
        CK_MECHANISM m{mechanism, nullptr, 0};
        if (CK_RV rv = p_->C_SignInit(session, &m, key); rv != CKR_OK) {
            return rv;
        }
        CK_ULONG length = 0;
        // C_Sign declares its input as a non-const pointer, hence the const_cast.
        auto* in = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(data.data()));
        if (CK_RV rv = p_->C_Sign(session, in, data.size(), nullptr, &length); rv != CKR_OK) {
            return rv;
        }
        signature.assign(length, '\0');
        CK_RV rv = p_->C_Sign(session, in, data.size(),
                              reinterpret_cast<CK_BYTE_PTR>(signature.data()), &length);
        signature.resize(rv == CKR_OK ? length : 0);
        return rv;
    }

    // Lives for the whole test; TearDown's C_Finalize runs before this member is destroyed.
    testsupport::PrivateRuntimeDir runtime_;
    CK_FUNCTION_LIST* p_ = nullptr;
};

TEST_F(P11Module, ListingShowsEachRemoteCertificateWithItsKeysAndNeverAsksScrivo) {
    const TestCert ec = remoteCertificate(KeyKind::P256);
    const TestCert rsa = remoteCertificate(KeyKind::Rsa2048);
    addToStore(ec.der);
    addToStore(rsa.der);
    // A certificate of another origin in the same store is none of the token's business.
    addToStore(testing::selfSignedDer("Someone Else", "11000000101"));
    // scrivo is up but fails every request, so any signing that reached it would count in
    // connections(), which must stay 0 after the listing.
    FakeScrivo scrivo(answering(INTERNAL_ERROR));
    ASSERT_TRUE(scrivo.up());

    ASSERT_TRUE(tokenPresent());
    CK_TOKEN_INFO token{};
    ASSERT_EQ(p_->C_GetTokenInfo(kSlot, &token), CKR_OK);
    // The label field is blank-padded to 32 bytes, so only its first 21 are compared.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(token.label), 21), "scrivo remote signing");
    EXPECT_EQ(token.flags & CKF_LOGIN_REQUIRED, 0u);
    const CK_SESSION_HANDLE session = open();
    // Six objects: a certificate, a private key and a public key for each of the two remote
    // certificates; the third store certificate contributes none.
    EXPECT_EQ(find(session, {}).size(), 6u);

    for (const TestCert* cert : {&ec, &rsa}) {
        const bool isEc = cert == &ec;
        const CK_OBJECT_HANDLE key = keyOf(session, cert->der);
        ASSERT_NE(key, 0u);
        CK_KEY_TYPE type = 0;
        CK_BBOOL canSign = CK_FALSE;
        CK_ATTRIBUTE read[] = {{CKA_KEY_TYPE, &type, sizeof(type)},
                               {CKA_SIGN, &canSign, sizeof(canSign)}};
        ASSERT_EQ(p_->C_GetAttributeValue(session, key, read, 2), CKR_OK);
        EXPECT_EQ(type, isEc ? CKK_EC : CKK_RSA);
        EXPECT_EQ(canSign, CK_TRUE);
        // Nothing of the key can be read: it lives at the service.
        CK_ATTRIBUTE secret{CKA_PRIVATE_EXPONENT, nullptr, 0};
        // A sensitive attribute fails with CKR_ATTRIBUTE_SENSITIVE and its length set to
        // CK_UNAVAILABLE_INFORMATION, as PKCS#11 requires for such reads.
        EXPECT_EQ(p_->C_GetAttributeValue(session, key, &secret, 1), CKR_ATTRIBUTE_SENSITIVE);
        EXPECT_EQ(secret.ulValueLen, CK_UNAVAILABLE_INFORMATION);

        // The public key object carries what the certificate's key is.
        std::string id = attribute(session, key, CKA_ID);
        CK_OBJECT_CLASS cls = CKO_PUBLIC_KEY;
        // The public key is found by the private key's CKA_ID, and must be the only match.
        auto pub = find(session, {{CKA_CLASS, &cls, sizeof(cls)}, {CKA_ID, id.data(), id.size()}});
        ASSERT_EQ(pub.size(), 1u);
        const auto* p = reinterpret_cast<const unsigned char*>(cert->der.data());
        std::unique_ptr<X509, decltype(&X509_free)> x509(
            d2i_X509(nullptr, &p, static_cast<long>(cert->der.size())), X509_free);
        unsigned char* spki = nullptr;
        // The expected CKA_PUBLIC_KEY_INFO is the certificate's SubjectPublicKeyInfo as i2d_PUBKEY
        // encodes it.
        const int spkiLength = i2d_PUBKEY(X509_get0_pubkey(x509.get()), &spki);
        EXPECT_EQ(attribute(session, pub[0], CKA_PUBLIC_KEY_INFO),
                  std::string(reinterpret_cast<char*>(spki), spkiLength));
        OPENSSL_free(spki);
        // The certificate object names the certificate's own parts.
        CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
        auto certObject = find(
            session, {{CKA_CLASS, &certClass, sizeof(certClass)}, {CKA_ID, id.data(), id.size()}});
        ASSERT_EQ(certObject.size(), 1u);
        // Encodes one part with the given i2d function; a negative length becomes an empty string
        // rather than a huge one.
        auto i2d = [](auto encode, const auto* part) {
            unsigned char* bytes = nullptr;
            const int n = encode(part, &bytes);
            std::string der(reinterpret_cast<char*>(bytes), n > 0 ? n : 0);
            OPENSSL_free(bytes);
            return der;
        };
        EXPECT_EQ(attribute(session, certObject[0], CKA_SUBJECT),
                  i2d(i2d_X509_NAME, X509_get_subject_name(x509.get())));
        EXPECT_EQ(attribute(session, pub[0], CKA_SUBJECT),
                  i2d(i2d_X509_NAME, X509_get_subject_name(x509.get())));
        EXPECT_EQ(attribute(session, certObject[0], CKA_ISSUER),
                  i2d(i2d_X509_NAME, X509_get_issuer_name(x509.get())));
        EXPECT_EQ(attribute(session, certObject[0], CKA_SERIAL_NUMBER),
                  i2d(i2d_ASN1_INTEGER, X509_get0_serialNumber(x509.get())));
        // The private key's CKA_START_DATE and CKA_END_DATE are notBefore and notAfter as eight
        // digits, year, month, day; tm_year counts from 1900 and tm_mon from 0, hence the
        // additions.
        for (auto [type, time] : {std::pair{CKA_START_DATE, X509_get0_notBefore(x509.get())},
                                  std::pair{CKA_END_DATE, X509_get0_notAfter(x509.get())}}) {
            std::tm tm{};
            ASSERT_EQ(ASN1_TIME_to_tm(time, &tm), 1);
            char date[40];
            std::snprintf(date, sizeof(date), "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                          tm.tm_mday);
            EXPECT_EQ(attribute(session, key, type), date);
        }
        if (isEc) {
            // prime256v1's OID, and the point as an OCTET STRING of 65 bytes.
            EXPECT_EQ(attribute(session, key, CKA_EC_PARAMS),
                      std::string("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10));
            EXPECT_EQ(attribute(session, pub[0], CKA_EC_POINT).substr(0, 3),
                      std::string("\x04\x41\x04", 3));
        } else {
            // The RSA modulus as big-endian bytes without leading zeros, taken from OpenSSL's "n"
            // parameter; the private and the public key object must both carry it.
            BIGNUM* n = nullptr;
            EVP_PKEY_get_bn_param(cert->key.get(), "n", &n);
            std::string modulus(static_cast<std::size_t>(BN_num_bytes(n)), '\0');
            BN_bn2bin(n, reinterpret_cast<unsigned char*>(modulus.data()));
            BN_free(n);
            EXPECT_EQ(attribute(session, key, CKA_MODULUS), modulus);
            EXPECT_EQ(attribute(session, pub[0], CKA_MODULUS), modulus);
        }
    }
    // Listing, token info and every attribute read above made no connection to scrivo.
    EXPECT_EQ(scrivo.connections(), 0);
}

TEST_F(P11Module, TheTokenIsPresentWhileTheStoreHoldsACertificateAndScrivoRuns) {
    const TestCert cert = remoteCertificate(KeyKind::P256);
    // Nothing in the store: no token, with or without scrivo.
    EXPECT_FALSE(tokenPresent());
    {
        // This FakeScrivo lives only in the block; its destructor stops it and removes its pipe.
        FakeScrivo scrivo(answering(OK));
        EXPECT_FALSE(tokenPresent());
        CK_TOKEN_INFO token{};
        // Without a token C_GetTokenInfo is refused, while C_GetSlotInfo still answers with
        // CKF_TOKEN_PRESENT clear.
        EXPECT_EQ(p_->C_GetTokenInfo(kSlot, &token), CKR_TOKEN_NOT_PRESENT);
        CK_SLOT_INFO slot{};
        ASSERT_EQ(p_->C_GetSlotInfo(kSlot, &slot), CKR_OK);
        EXPECT_EQ(slot.flags & CKF_TOKEN_PRESENT, 0u);
        // The certificate arrives while the module is loaded.
        addToStore(cert.der);
        // The certificate added while the module is initialised is seen without initialising
        // again.
        EXPECT_TRUE(tokenPresent());
        ASSERT_EQ(p_->C_GetSlotInfo(kSlot, &slot), CKR_OK);
        EXPECT_NE(slot.flags & CKF_TOKEN_PRESENT, 0u);
    }
    // scrivo ended: its pipe is gone, and the token with it.
    EXPECT_FALSE(tokenPresent());
    CK_SESSION_HANDLE session = 0;
    // Opening a session needs the token, so it fails with CKR_TOKEN_NOT_PRESENT.
    EXPECT_EQ(p_->C_OpenSession(kSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &session),
              CKR_TOKEN_NOT_PRESENT);
    FakeScrivo again(answering(OK));
    // A new FakeScrivo creates the pipe again and the token returns.
    EXPECT_TRUE(tokenPresent());
    // The token is read-only; its only writes are scrivo's, through the virtual reader.
    EXPECT_EQ(
        p_->C_OpenSession(kSlot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session),
        CKR_TOKEN_WRITE_PROTECTED);
    // The store emptied (scrivo's clean-up at exit): no token.
    removeFromStore(cert.der);
    // scrivo still runs here, yet the token goes with the last certificate: both conditions are
    // needed.
    EXPECT_FALSE(tokenPresent());
}

TEST_F(P11Module, EveryMechanismGivesASignatureThatVerifiesWithTheCertificate) {
    const TestCert ec = remoteCertificate(KeyKind::P256);
    const TestCert ec384 = remoteCertificate(KeyKind::P384);
    const TestCert rsa = remoteCertificate(KeyKind::Rsa2048);
    for (const auto* c : {&ec, &ec384, &rsa}) {
        addToStore(c->der);
    }
    // Each certificate's DER maps to itself, so every request is signed with the key of the
    // certificate it names.
    FakeScrivo scrivo(signingWith({{ec.der, ec}, {ec384.der, ec384}, {rsa.der, rsa}}));
    const CK_SESSION_HANDLE session = open();
    const std::string message = "a document that a signing tool signs";
    struct Case {
        const TestCert* cert;
        CK_MECHANISM_TYPE mechanism;
        std::string input;
        std::string signedDigest;  // what the signature must verify over
        std::string sentDigest;    // what scrivo must be asked to sign
    };
    const std::string d256 = digestOf(message, EVP_sha256());
    const std::string d384 = digestOf(message, EVP_sha384());
    const std::string d512 = digestOf(message, EVP_sha512());
    // For EC keys the digest sent is cut to the curve's size in bytes: SHA-384 on P-256 sends the
    // first 32 of 48 bytes, SHA-512 on P-384 the first 48 of 64, and the signature still verifies
    // over the full digest. For CKM_RSA_PKCS the input is a DigestInfo, and scrivo is sent only
    // the digest inside it.
    const Case cases[] = {
        {&ec, CKM_ECDSA, d256, d256, d256},
        // A longer digest is cut to the curve's size, as ECDSA itself does.
        {&ec, CKM_ECDSA, d512, d512, d512.substr(0, 32)},
        {&ec, CKM_ECDSA_SHA256, message, d256, d256},
        {&ec, CKM_ECDSA_SHA384, message, d384, d384.substr(0, 32)},
        {&ec384, CKM_ECDSA, d384, d384, d384},
        {&ec384, CKM_ECDSA_SHA512, message, d512, d512.substr(0, 48)},
        {&rsa, CKM_RSA_PKCS, p11::encodeDigestInfo(p11::HashAlgorithm::Sha256, d256), d256, d256},
        {&rsa, CKM_RSA_PKCS, p11::encodeDigestInfo(p11::HashAlgorithm::Sha512, d512), d512, d512},
        {&rsa, CKM_SHA256_RSA_PKCS, message, d256, d256},
        {&rsa, CKM_SHA384_RSA_PKCS, message, d384, d384},
        {&rsa, CKM_SHA512_RSA_PKCS, message, d512, d512},
    };
    // Each case checks the signature and the last request scrivo saw: one hash, for this
    // certificate's DER.
    for (const Case& c : cases) {
        const CK_OBJECT_HANDLE key = keyOf(session, c.cert->der);
        std::string signature;
        ASSERT_EQ(sign(session, key, c.mechanism, c.input, signature), CKR_OK) << c.mechanism;
        EXPECT_TRUE(verifies(*c.cert, c.signedDigest, signature)) << c.mechanism;
        // requests() copies under the mutex; back() is this case's request because C_Sign returned
        // only after scrivo's reply.
        const auto seen = scrivo.requests().back();
        EXPECT_EQ(seen.certificate, c.cert->der);
        ASSERT_EQ(seen.hashes.size(), 1u);
        EXPECT_EQ(seen.hashes[0], c.sentDigest) << c.mechanism;
    }
    // The hash-and-sign mechanisms take the data in parts as well.
    for (const TestCert* cert : {&ec, &rsa}) {
        // The message is split at its middle and fed in two C_SignUpdate calls; the 512-byte
        // buffer holds a 64-byte P-256 signature or a 256-byte RSA-2048 one, and the result must
        // verify over SHA-256 of the whole message.
        CK_MECHANISM m{cert == &ec ? CKM_ECDSA_SHA256 : CKM_SHA256_RSA_PKCS, nullptr, 0};
        ASSERT_EQ(p_->C_SignInit(session, &m, keyOf(session, cert->der)), CKR_OK);
        const std::size_t half = message.size() / 2;
        for (const std::string& part : {message.substr(0, half), message.substr(half)}) {
            ASSERT_EQ(p_->C_SignUpdate(
                          session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(part.data())),
                          part.size()),
                      CKR_OK);
        }
        std::string signature(512, '\0');
        CK_ULONG length = signature.size();
        ASSERT_EQ(
            p_->C_SignFinal(session, reinterpret_cast<CK_BYTE_PTR>(signature.data()), &length),
            CKR_OK);
        signature.resize(length);
        EXPECT_TRUE(verifies(*cert, d256, signature));
    }
}

TEST_F(P11Module, ScrivoIsAskedOnlyForASignatureThatCanBeHandedOut) {
    const TestCert ec = remoteCertificate(KeyKind::P256);
    const TestCert rsa = remoteCertificate(KeyKind::Rsa2048);
    addToStore(ec.der);
    addToStore(rsa.der);
    FakeScrivo scrivo(signingWith({{ec.der, ec}, {rsa.der, rsa}}));
    const CK_SESSION_HANDLE session = open();
    const CK_OBJECT_HANDLE ecKey = keyOf(session, ec.der);
    const CK_OBJECT_HANDLE rsaKey = keyOf(session, rsa.der);
    // 32 bytes of one value: the size CKM_ECDSA expects for P-256.
    std::string digest(32, '\x11');
    auto* in = reinterpret_cast<CK_BYTE_PTR>(digest.data());

    // The length, then a short buffer: the operation goes on and nobody is asked yet.
    CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
    ASSERT_EQ(p_->C_SignInit(session, &ecdsa, ecKey), CKR_OK);
    CK_ULONG length = 0;
    // A null buffer asks only for the length: 64 bytes, r and s of 32 each.
    ASSERT_EQ(p_->C_Sign(session, in, digest.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, 64u);
    CK_BYTE small[10];
    length = sizeof(small);
    // A short buffer gives CKR_BUFFER_TOO_SMALL with the needed length and keeps the operation
    // active, so the next C_Sign can still complete it; neither call contacted scrivo.
    EXPECT_EQ(p_->C_Sign(session, in, digest.size(), small, &length), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 64u);
    EXPECT_EQ(scrivo.connections(), 0);
    std::string signature(64, '\0');
    ASSERT_EQ(p_->C_Sign(session, in, digest.size(),
                         reinterpret_cast<CK_BYTE_PTR>(signature.data()), &length),
              CKR_OK);
    // Only the call with a buffer that fits the signature reaches scrivo.
    EXPECT_EQ(scrivo.connections(), 1);

    // Input the service cannot sign is refused before scrivo would show a dialog.
    struct Refusal {
        const char* what;
        CK_OBJECT_HANDLE key;
        CK_MECHANISM_TYPE mechanism;
        std::string data;
        CK_RV init;
        CK_RV sign;
    };
    // Each row is refused either at C_SignInit or at C_Sign, and scrivo's count must stay 1 after
    // all of them. The last row uses the handle one below the EC key's, which the row names as the
    // certificate.
    const Refusal refusals[] = {
        {"a bare digest for CKM_RSA_PKCS", rsaKey, CKM_RSA_PKCS, digest, CKR_OK, CKR_DATA_INVALID},
        {"a SHA-1 sized digest", ecKey, CKM_ECDSA, std::string(20, '\x01'), CKR_OK,
         CKR_DATA_LEN_RANGE},
        {"an EC mechanism with the RSA key", rsaKey, CKM_ECDSA, digest, CKR_KEY_TYPE_INCONSISTENT,
         CKR_OK},
        {"a mechanism the service does not offer", ecKey, CKM_ECDSA_SHA1, digest,
         CKR_MECHANISM_INVALID, CKR_OK},
        {"the certificate for a key", keyOf(session, ec.der) - 1, CKM_ECDSA, digest,
         CKR_KEY_HANDLE_INVALID, CKR_OK},
    };
    for (const Refusal& r : refusals) {
        CK_MECHANISM m{r.mechanism, nullptr, 0};
        ASSERT_EQ(p_->C_SignInit(session, &m, r.key), r.init) << r.what;
        // Rows refused at C_SignInit have no operation to sign with, so only the others go on to
        // C_Sign.
        if (r.init == CKR_OK) {
            std::string out(512, '\0');
            CK_ULONG n = out.size();
            EXPECT_EQ(
                p_->C_Sign(session, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(r.data.data())),
                           r.data.size(), reinterpret_cast<CK_BYTE_PTR>(out.data()), &n),
                r.sign)
                << r.what;
        }
    }
    EXPECT_EQ(scrivo.connections(), 1);
    // A one-part mechanism takes no parts.
    ASSERT_EQ(p_->C_SignInit(session, &ecdsa, ecKey), CKR_OK);
    // CKM_ECDSA is single-part: C_SignUpdate is refused, and the refusal also ends the operation,
    // so the following C_Sign finds none.
    EXPECT_EQ(p_->C_SignUpdate(session, in, digest.size()), CKR_FUNCTION_NOT_SUPPORTED);
    EXPECT_EQ(p_->C_Sign(session, in, digest.size(), nullptr, &length),
              CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(P11Module, ScrivosAnswersBecomeReturnValues) {
    const TestCert ec = remoteCertificate(KeyKind::P256);
    addToStore(ec.der);
    const struct {
        const char* what;
        FakeScrivo::Responder responder;
        CK_RV rv;
    } cases[] = {
        {"the user cancelled", answering(CANCELLED), CKR_FUNCTION_CANCELED},
        {"scrivo stayed busy", answering(BUSY), CKR_DEVICE_ERROR},
        {"the service failed", answering(SERVER_ERROR), CKR_DEVICE_ERROR},
        {"the user may not sign", answering(NOT_ALLOWED), CKR_FUNCTION_REJECTED},
        {"scrivo failed", answering(INTERNAL_ERROR), CKR_FUNCTION_FAILED},
        {"a signature that is not one",
         [](const FakeScrivo::Request&) {
             // An OK answer whose signature cannot be parsed as one still fails the call.
             return FakeScrivo::Answer{OK, {"garbage"}};
         },
         CKR_FUNCTION_FAILED},
        {"two signatures for one digest",
         [ec](const FakeScrivo::Request& r) {
             // Two valid signatures for a single hash: the module fails the call rather than use
             // either.
             const std::string s = serviceSignature(ec.key.get(), r.hashes[0]);
             return FakeScrivo::Answer{OK, {s, s}};
         },
         CKR_FUNCTION_FAILED},
    };
    // Each case starts its own FakeScrivo on the pipe and opens a new session; the destructor at
    // the end of the iteration removes the pipe before the next case creates it again.
    for (const auto& c : cases) {
        FakeScrivo scrivo(c.responder);
        const CK_SESSION_HANDLE session = open();
        std::string signature;
        EXPECT_EQ(
            sign(session, keyOf(session, ec.der), CKM_ECDSA, std::string(32, '\x07'), signature),
            c.rv)
            << c.what;
        // Every case, whatever the answer, made exactly one request.
        EXPECT_EQ(scrivo.connections(), 1) << c.what;
        // The operation is over either way.
        EXPECT_EQ(p_->C_Sign(session, nullptr, 0, nullptr, nullptr), CKR_OPERATION_NOT_INITIALIZED);
        EXPECT_EQ(p_->C_CloseSession(session), CKR_OK);
    }
}

TEST_F(P11Module, ScrivoNotRunningRemovesTheTokenUntilItServesAgain) {
    const TestCert ec = remoteCertificate(KeyKind::P256);
    addToStore(ec.der);
    auto scrivo = std::make_unique<FakeScrivo>(answering(OK));
    const CK_SESSION_HANDLE session = open();
    const CK_OBJECT_HANDLE key = keyOf(session, ec.der);
    // scrivo died without removing its pipe: the socket is still there, nobody serves it.
    scrivo.reset();
    const std::string pipe = (platform::paths::runtimeDir() / "scrivoapp").string();
    {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // One byte less than sun_path's size keeps the zeroed last byte as the terminator.
        std::strncpy(addr.sun_path, pipe.c_str(), sizeof(addr.sun_path) - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    EXPECT_TRUE(tokenPresent());  // all the listing can know without asking
    std::string signature;
    // Only the signing attempt reaches the pipe; it yields CKR_DEVICE_REMOVED, after which the
    // token is listed as absent and the session opened earlier is gone.
    EXPECT_EQ(sign(session, key, CKM_ECDSA, std::string(32, '\x07'), signature),
              CKR_DEVICE_REMOVED);
    EXPECT_FALSE(tokenPresent());
    CK_SESSION_INFO info{};
    EXPECT_EQ(p_->C_GetSessionInfo(session, &info), CKR_SESSION_HANDLE_INVALID);
    // scrivo starts again: a new pipe, and the token is back.
    FakeScrivo again(answering(OK));
    // A server running on the pipe again brings the token back.
    EXPECT_TRUE(tokenPresent());
}

TEST_F(P11Module, ARenewedCertificateRetiresItsKeyAndTheNewOneIsFoundNext) {
    const TestCert old = remoteCertificate(KeyKind::P256);
    const TestCert renewed = remoteCertificate(KeyKind::P256);
    addToStore(old.der);
    // The old certificate is refused with EXPIRED_CREDENTIALS and any other is signed as the
    // renewed one. The references to old and renewed stay valid because scrivo, declared after
    // them, is destroyed first.
    FakeScrivo scrivo([&](const FakeScrivo::Request& r) {
        if (r.certificate == old.der) {
            return FakeScrivo::Answer{EXPIRED_CREDENTIALS, {}};
        }
        return signingWith({{renewed.der, renewed}})(r);
    });
    const CK_SESSION_HANDLE session = open();
    const CK_OBJECT_HANDLE oldKey = keyOf(session, old.der);
    std::string signature;
    const std::string digest(32, '\x33');
    // EXPIRED_CREDENTIALS becomes CKR_KEY_HANDLE_INVALID and retires the old key.
    EXPECT_EQ(sign(session, oldKey, CKM_ECDSA, digest, signature), CKR_KEY_HANDLE_INVALID);
    // scrivo installs the renewed certificate; the old one may linger in the store a while.
    addToStore(renewed.der);
    // Though the old certificate is still in the store, only the renewed one's key is listed,
    // under a new handle.
    const auto keys = findClass(session, CKO_PRIVATE_KEY);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_NE(keys[0], oldKey);
    EXPECT_EQ(keys[0], keyOf(session, renewed.der));
    CK_MECHANISM m{CKM_ECDSA, nullptr, 0};
    // The retired handle stays invalid for any later operation, not only the one that found it
    // expired.
    EXPECT_EQ(p_->C_SignInit(session, &m, oldKey), CKR_KEY_HANDLE_INVALID);
    ASSERT_EQ(sign(session, keys[0], CKM_ECDSA, digest, signature), CKR_OK);
    EXPECT_TRUE(verifies(renewed, digest, signature));
}

TEST_F(P11Module, ThreadsSignOnTheirOwnSessionsAtOnce) {
    const TestCert ec = remoteCertificate(KeyKind::P256);
    addToStore(ec.der);
    FakeScrivo scrivo(signingWith({{ec.der, ec}}));
    std::vector<std::thread> threads;
    std::atomic<int> verified{0};
    // Four threads each sign five digests on their own sessions, all through one FakeScrivo; the
    // input t * 100 + i keeps every digest distinct, so thread 2's fourth signs SHA-256 of "203".
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            const CK_SESSION_HANDLE session = open();
            const CK_OBJECT_HANDLE key = keyOf(session, ec.der);
            for (int i = 0; i < 5; ++i) {
                const std::string digest = digestOf(std::to_string(t * 100 + i), EVP_sha256());
                std::string signature;
                // Failures are only counted here, not asserted, and the total is checked after all
                // threads are joined.
                if (sign(session, key, CKM_ECDSA, digest, signature) == CKR_OK &&
                    verifies(ec, digest, signature)) {
                    ++verified;
                }
            }
            EXPECT_EQ(p_->C_CloseSession(session), CKR_OK);
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    // 4 threads by 5 signatures: all 20 must verify.
    EXPECT_EQ(verified, 20);
}

TEST_F(P11Module, AForkedChildStartsWithoutTheParentsStateAndInitialisesAgain) {
    const TestCert ec = remoteCertificate(KeyKind::P256);
    addToStore(ec.der);
    FakeScrivo scrivo(signingWith({{ec.der, ec}}));
    const CK_SESSION_HANDLE session = open();
    const pid_t child = ::fork();
    // In the child, calls before C_Initialize must report the module uninitialised even though the
    // parent had initialised it and holds a session; each failed step sets its own bit (1, 2, 4)
    // in the exit status so the parent sees which one failed. _exit skips static destructors and
    // gtest's handlers in the child.
    if (child == 0) {
        int status = 0;
        CK_ULONG count = 0;
        CK_SESSION_INFO info{};
        if (p_->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_CRYPTOKI_NOT_INITIALIZED ||
            p_->C_GetSessionInfo(session, &info) != CKR_CRYPTOKI_NOT_INITIALIZED) {
            status |= 1;
        }
        if (p_->C_Initialize(nullptr) != CKR_OK ||
            p_->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK || count != 1) {
            status |= 2;
        }
        if (p_->C_Finalize(nullptr) != CKR_OK) {
            status |= 4;
        }
        ::_exit(status);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's session is untouched.
    CK_SESSION_INFO info{};
    // The child's initialise and finalise left the parent's session valid.
    EXPECT_EQ(p_->C_GetSessionInfo(session, &info), CKR_OK);
}

TEST(P11ModuleLifecycle, InitialisationArgumentsAndStateEndWithFinalize) {
    CK_FUNCTION_LIST* p = functions();
    // Lambdas without captures convert to the function pointer types CK_C_INITIALIZE_ARGS holds.
    auto fakeCreate = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
    auto fakeMutex = [](CK_VOID_PTR) -> CK_RV { return CKR_OK; };
    CK_C_INITIALIZE_ARGS reserved{};
    reserved.pReserved = &reserved;
    CK_C_INITIALIZE_ARGS partial{};
    partial.CreateMutex = fakeCreate;
    CK_C_INITIALIZE_ARGS theirLocks{fakeCreate, fakeMutex, fakeMutex, fakeMutex, 0, nullptr};
    CK_C_INITIALIZE_ARGS osLocks{fakeCreate, fakeMutex,         fakeMutex,
                                 fakeMutex,  CKF_OS_LOCKING_OK, nullptr};
    CK_C_INITIALIZE_ARGS plain{nullptr, nullptr, nullptr, nullptr, CKF_OS_LOCKING_OK, nullptr};
    // A non-null pReserved and a partly filled set of mutex functions are bad arguments; a full
    // set of application mutex functions without CKF_OS_LOCKING_OK gives CKR_CANT_LOCK.
    EXPECT_EQ(p->C_Initialize(&reserved), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p->C_Initialize(&partial), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(p->C_Initialize(&theirLocks), CKR_CANT_LOCK);
    // Accepted forms: application functions with CKF_OS_LOCKING_OK, the flag alone, and null. Each
    // initialises once, is refused a second time, reports version 2.40, and after C_Finalize a
    // second finalise and any other call report not initialised.
    for (CK_C_INITIALIZE_ARGS* args :
         {&osLocks, &plain, static_cast<CK_C_INITIALIZE_ARGS*>(nullptr)}) {
        ASSERT_EQ(p->C_Initialize(args), CKR_OK);
        EXPECT_EQ(p->C_Initialize(args), CKR_CRYPTOKI_ALREADY_INITIALIZED);
        CK_INFO info{};
        ASSERT_EQ(p->C_GetInfo(&info), CKR_OK);
        EXPECT_EQ(info.cryptokiVersion.major, 2);
        EXPECT_EQ(info.cryptokiVersion.minor, 40);
        ASSERT_EQ(p->C_Finalize(nullptr), CKR_OK);
        EXPECT_EQ(p->C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
        CK_ULONG count = 0;
        EXPECT_EQ(p->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_CRYPTOKI_NOT_INITIALIZED);
    }
}

// The module loaded as a program loads it, finalised from an exit handler registered before it
// was loaded: NSS does that at shutdown, after the module's own static objects have been
// destroyed.
TEST(P11ModuleLifecycle, FinalizeFromAnExitHandlerAfterTheModulesStaticsAreGone) {
    // Without the fixture, this test makes its own folder and store and puts one certificate in
    // it, so the probe should find three objects.
    testsupport::PrivateRuntimeDir runtime;
    setenv("SCRIVO_CERTSTORE_DIR", (runtime.root() / "certstore").c_str(), 1);
    ASSERT_EQ(
        platform::CertificateStore::openUserStore()->add(remoteCertificate(KeyKind::P256).der), 0u);
    FakeScrivo scrivo(answering(OK));
    const std::string out = (runtime.root() / "probe.out").string();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The probe's output goes to the file behind fd, which this process closes once the child has
    // it.
    testsupport::ChildProgram probe({P11_EXIT_PROBE, P11_MODULE}, fd);
    ::close(fd);
    // A probe still running after 60 seconds leaves code empty and fails the test rather than
    // hanging it.
    auto code = probe.waitExit(std::chrono::seconds(60));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << testing::readFile(out);
    // Three objects for the one certificate (certificate, private key, public key), then the exit
    // handler's finalisation succeeds.
    EXPECT_EQ(testing::readFile(out), "objects 3\nfinalized\n");
}

// Loaded, finalised and unloaded, then loaded again in the same process: the second load lists
// the token as the first did (the pipe protocol's copy inside the module must not register
// itself with the shared protobuf library a second time, which aborts the program).
TEST(P11ModuleLifecycle, LoadedAgainAfterAnUnloadInTheSameProgram) {
    testsupport::PrivateRuntimeDir runtime;
    setenv("SCRIVO_CERTSTORE_DIR", (runtime.root() / "certstore").c_str(), 1);
    ASSERT_EQ(
        platform::CertificateStore::openUserStore()->add(remoteCertificate(KeyKind::P256).der), 0u);
    FakeScrivo scrivo(answering(OK));
    const std::string out = (runtime.root() / "probe.out").string();
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    testsupport::ChildProgram probe({P11_EXIT_PROBE, P11_MODULE, "reload"}, fd);
    ::close(fd);
    auto code = probe.waitExit(std::chrono::seconds(60));
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 0) << testing::readFile(out);
    // Both rounds must list the same three objects, with no "finalized" line since the reload path
    // prints none.
    EXPECT_EQ(testing::readFile(out), "objects 3\nobjects 3\n");
}

}  // namespace
}  // namespace ovik::pcsign::p11test
