// The certificate's layout read without decoding: each part is the very encoding OpenSSL finds
// for it when it reads the whole certificate, and anything that is not one DER certificate has
// no layout.
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <string>

#include "card/certificate_layout.h"
#include "tests/support/cert_factory.h"

namespace ovik::pcsign {
namespace {

using testing::CertSpec;
using testing::KeyKind;
using testing::makeCert;

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Decodes with OpenSSL to get reference values; a null result means OpenSSL could not read the
// input.
X509Ptr openssl(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), X509_free);
}

// Re-encodes an OpenSSL object with its i2d function into an owned string and frees OpenSSL's
// buffer; a failed encoding (n <= 0) gives an empty string.
template <class T>
std::string encoded(int (*i2d)(const T*, unsigned char**), const T* value) {
    unsigned char* out = nullptr;
    const int n = i2d(value, &out);
    std::string bytes(reinterpret_cast<char*>(out), n > 0 ? static_cast<std::size_t>(n) : 0);
    OPENSSL_free(out);
    return bytes;
}

// A version 1 certificate: no version field, no extensions.
std::string versionOneCertificate() {
    // Self-signed, with one name as both subject and issuer, valid for an hour, and with no
    // extensions added.
    auto key = testing::makeKey(KeyKind::P256);
    X509Ptr x(X509_new(), X509_free);
    X509_set_version(x.get(), X509_VERSION_1);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 7);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>("Old Style"), -1, -1, 0);
    X509_set_issuer_name(x.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 3600);
    X509_set_pubkey(x.get(), key.get());
    X509_sign(x.get(), key.get(), EVP_sha256());
    return encoded(i2d_X509, static_cast<const X509*>(x.get()));
}

// Covers RSA, two curves, GeneralizedTime, version 1 and a self-signed certificate; each layout
// part must equal OpenSSL's encoding of it byte for byte.
TEST(CertificateLayout, EachPartIsTheEncodingOpenSslReads) {
    CertSpec policy;
    policy.policies = {"2.999.2.16.901.13.6.5.2.1000"};
    CertSpec rsa = policy;
    rsa.key = KeyKind::Rsa2048;
    CertSpec p384 = policy;
    p384.key = KeyKind::P384;
    CertSpec beyond2049;
    beyond2049.notBefore = 2556144000 - 86400;
    beyond2049.explicitNotAfter = true;
    beyond2049.notAfter = 2556144000;
    struct Case {
        const char* title;
        std::string der;
    } cases[] = {
        {"EC P-256 with a policy", makeCert(policy).der},
        {"RSA", makeCert(rsa).der},
        {"EC P-384", makeCert(p384).der},
        {"GeneralizedTime", makeCert(beyond2049).der},
        {"version 1", versionOneCertificate()},
        {"self-signed", testing::selfSignedDer("Someone Else", "11000000101")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        X509Ptr x = openssl(c.der);
        ASSERT_TRUE(x);
        const auto layout = readCertificateLayout(c.der);
        ASSERT_TRUE(layout);
        EXPECT_EQ(layout->serialNumber, encoded(i2d_ASN1_INTEGER, X509_get0_serialNumber(x.get())));
        EXPECT_EQ(layout->issuer, encoded(i2d_X509_NAME, X509_get_issuer_name(x.get())));
        EXPECT_EQ(layout->subject, encoded(i2d_X509_NAME, X509_get_subject_name(x.get())));
        EXPECT_EQ(layout->notBefore, encoded(i2d_ASN1_TIME, X509_get0_notBefore(x.get())));
        EXPECT_EQ(layout->notAfter, encoded(i2d_ASN1_TIME, X509_get0_notAfter(x.get())));
        X509_PUBKEY* spki = X509_get_X509_PUBKEY(x.get());
        EXPECT_EQ(layout->publicKeyInfo,
                  encoded(i2d_X509_PUBKEY, static_cast<const X509_PUBKEY*>(spki)));
        ASN1_OBJECT* algorithm = nullptr;
        const unsigned char* key = nullptr;
        int keyLength = 0;
        X509_ALGOR* algor = nullptr;
        ASSERT_EQ(X509_PUBKEY_get0_param(&algorithm, &key, &keyLength, &algor, spki), 1);
        // keyAlgorithm holds only the OID's content bytes, without tag and length. publicKey holds
        // the key bits without the unused-bits byte. keyParameters keeps its full encoding.
        EXPECT_EQ(layout->keyAlgorithm,
                  std::string_view(reinterpret_cast<const char*>(OBJ_get0_data(algorithm)),
                                   OBJ_length(algorithm)));
        EXPECT_EQ(layout->publicKey,
                  std::string_view(reinterpret_cast<const char*>(key), keyLength));
        int parameterType = 0;
        const void* parameter = nullptr;
        X509_ALGOR_get0(nullptr, &parameterType, &parameter, algor);
        // EC keys name their curve as an OID parameter; any other key must have the two-byte NULL
        // encoding.
        if (parameterType == V_ASN1_OBJECT) {
            EXPECT_EQ(layout->keyParameters,
                      encoded(i2d_ASN1_OBJECT, static_cast<const ASN1_OBJECT*>(parameter)));
        } else {
            EXPECT_EQ(layout->keyParameters, std::string_view("\x05\x00", 2));  // RSA's NULL
        }
        const STACK_OF(X509_EXTENSION)* extensions = X509_get0_extensions(x.get());
        // A version 1 certificate has no extensions, so OpenSSL gives null and the layout's
        // extensions must be empty.
        EXPECT_EQ(layout->extensions,
                  extensions ? encoded(i2d_X509_EXTENSIONS, extensions) : std::string());
    }
}

// Where a part of der lies.
std::size_t offsetOf(const std::string& der, std::string_view part) {
    // Works only because each layout part is a view into der itself; the offset then addresses the
    // same byte in any copy.
    return static_cast<std::size_t>(part.data() - der.data());
}

// Each change breaks one DER rule while keeping the rest. The byte before publicKey is the
// unused-bits count, which the unused-bits case sets to 1. Every strict prefix must fail too.
TEST(CertificateLayout, WhatIsNotOneDerCertificateHasNone) {
    CertSpec spec;
    spec.policies = {"2.999.2.16.901.13.6.5.2.1000"};
    const std::string good = makeCert(spec).der;
    const auto layout = readCertificateLayout(good);
    ASSERT_TRUE(layout);
    ASSERT_EQ(static_cast<unsigned char>(good[1]), 0x82);  // two length bytes follow

    using Change = std::function<void(std::string&)>;
    struct Case {
        const char* title;
        Change change;
    } cases[] = {
        {"a byte after it", [](std::string& d) { d += '\0'; }},
        {"the outer length in a longer form than needed",
         [](std::string& d) { d.replace(1, 1, "\x83\x00", 2); }},
        {"the outer length indefinite (BER)",
         [](std::string& d) {
             // Swaps the length byte and its two following bytes for 0x80, the indefinite form,
             // and appends the two zero bytes that close it.
             d.replace(1, 3, "\x80");
             d += std::string(2, '\0');
         }},
        {"a time that is no time",
         [&](std::string& d) { d[offsetOf(good, layout->notBefore)] = 0x04; }},
        {"a public key with unused bits",
         [&](std::string& d) { d[offsetOf(good, layout->publicKey) - 1] = 0x01; }},
        {"the serial number no INTEGER",
         [&](std::string& d) { d[offsetOf(good, layout->serialNumber)] = 0x04; }},
        {"the extensions not in a SEQUENCE",
         [&](std::string& d) { d[offsetOf(good, layout->extensions)] = 0x31; }},
        {"the subject no SEQUENCE",
         [&](std::string& d) { d[offsetOf(good, layout->subject)] = 0x31; }},
    };
    // Each change works on a fresh copy, so the faults never add up.
    for (const auto& c : cases) {
        std::string der = good;
        c.change(der);
        EXPECT_FALSE(readCertificateLayout(der)) << c.title;
    }
    // Every cut, from empty to one byte short, must fail, so no prefix passes as a whole
    // certificate.
    for (std::size_t length = 0; length < good.size(); ++length) {
        EXPECT_FALSE(readCertificateLayout(good.substr(0, length))) << "cut at " << length;
    }
}

}  // namespace
}  // namespace ovik::pcsign
