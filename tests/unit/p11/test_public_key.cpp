// The token's public key values read from a certificate's bytes: the same values OpenSSL finds
// when it decodes the key, and none for a key the service does not sign with or that is not well
// formed.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>

#include "card/certificate_layout.h"
#include "p11/public_key.h"
#include "tests/support/cert_factory.h"

namespace ovik::pcsign::p11 {
namespace {

using CertKey = testing::KeyKind;

// BN_bn2bin writes the value in big-endian order with no leading zero bytes. readPublicKey's
// modulus and exponent are therefore expected in that minimal form, with no sign byte.
std::string bignum(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
    BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
    BN_free(bn);
    return out;
}

// 200 bytes holds the uncompressed points of the curves used here, the largest being 97 bytes for
// P-384 (one prefix byte and two 48-byte coordinates).
std::string encodedPoint(EVP_PKEY* key) {
    unsigned char out[200];
    std::size_t length = 0;
    EXPECT_EQ(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, out,
                                              sizeof(out), &length),
              1);
    return std::string(reinterpret_cast<char*>(out), length);
}

// For each generated certificate, the key is read from its layout and its size compared with
// OpenSSL's. An RSA key must give OpenSSL's modulus and exponent. An EC key must give the curve
// encoding listed in the table and OpenSSL's encoded point.
TEST(PublicKey, TheValuesOpenSslDecodes) {
    struct Case {
        CertKey kind;
        std::string curve;  // the named curve's OID encoding
        std::size_t bits;
    } cases[] = {
        {CertKey::P256, std::string("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10), 256},
        {CertKey::P384, std::string("\x06\x05\x2b\x81\x04\x00\x22", 7), 384},
        {CertKey::Rsa2048, "", 2048},
    };
    for (const auto& c : cases) {
        testing::CertSpec spec;
        spec.key = c.kind;
        const testing::TestCert cert = testing::makeCert(spec);
        const auto layout = readCertificateLayout(cert.der);
        ASSERT_TRUE(layout);
        const auto key =
            readPublicKey(layout->keyAlgorithm, layout->keyParameters, layout->publicKey);
        ASSERT_TRUE(key) << c.bits;
        EXPECT_EQ(key->bits, c.bits);
        EXPECT_EQ(static_cast<int>(key->bits), EVP_PKEY_get_bits(cert.key.get()));
        if (c.kind == CertKey::Rsa2048) {
            EXPECT_EQ(key->kind, KeyKind::Rsa);
            EXPECT_EQ(key->modulus, bignum(cert.key.get(), OSSL_PKEY_PARAM_RSA_N));
            EXPECT_EQ(key->publicExponent, bignum(cert.key.get(), OSSL_PKEY_PARAM_RSA_E));
        } else {
            EXPECT_EQ(key->kind, KeyKind::Ec);
            // ecParameters is compared with the whole encoding in the table's curve field, not
            // only the identifier's content.
            EXPECT_EQ(key->ecParameters, c.curve);
            EXPECT_EQ(key->ecPoint, encodedPoint(cert.key.get()));
        }
    }
}

// Curves by their identifier: those the service issues on, and another OpenSSL knows.
TEST(PublicKey, TheCurvesSizeGivesThePointsSize) {
    const std::string ec("\x2a\x86\x48\xce\x3d\x02\x01", 7);
    struct Case {
        const char* title;
        std::string curve;
        std::size_t bits;
        std::size_t fieldBytes;
    } cases[] = {
        {"P-256", std::string("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10), 256, 32},
        {"P-384", std::string("\x06\x05\x2b\x81\x04\x00\x22", 7), 384, 48},
        {"P-521", std::string("\x06\x05\x2b\x81\x04\x00\x23", 7), 521, 66},
        {"secp256k1", std::string("\x06\x05\x2b\x81\x04\x00\x0a", 7), 256, 32},
    };
    for (const auto& c : cases) {
        // The point is a 0x04 prefix followed by two coordinates of fieldBytes bytes each. For
        // P-521 that is 1 + 2*66 = 133 bytes.
        const std::string point = "\x04" + std::string(2 * c.fieldBytes, '\x11');
        const auto key = readPublicKey(ec, c.curve, point);
        ASSERT_TRUE(key) << c.title;
        EXPECT_EQ(key->bits, c.bits) << c.title;
        // One byte more than the curve's size must be refused, so the accepted length depends on
        // the curve and not on a fixed maximum.
        EXPECT_FALSE(readPublicKey(ec, c.curve, point + '\x11')) << c.title;
    }
}

TEST(PublicKey, NoneForKeysTheServiceDoesNotSignWithOrThatAreNotWellFormed) {
    const std::string rsa("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9);
    const std::string rsaPss("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0a", 9);
    const std::string ec("\x2a\x86\x48\xce\x3d\x02\x01", 7);
    const std::string ed25519("\x2b\x65\x70", 3);
    const std::string null("\x05\x00", 2);
    const std::string p256("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10);
    const std::string point = "\x04" + std::string(64, '\x11');
    // modulus 0x00C1 (positive, 8 bits), exponent 3
    const std::string goodRsa("\x30\x07\x02\x02\x00\xc1\x02\x01\x03", 9);
    // These baselines must be accepted: RSA with NULL parameters or with none, and a P-256 point
    // either uncompressed (65 bytes) or compressed (33 bytes). Each refused case below then
    // differs from one of them in a single respect.
    ASSERT_TRUE(readPublicKey(rsa, null, goodRsa));
    ASSERT_TRUE(readPublicKey(rsa, "", goodRsa));
    ASSERT_TRUE(readPublicKey(ec, p256, point));
    // A compressed point is accepted at 33 bytes. With the same prefix at 65 bytes it is refused,
    // so the prefix and the length must agree.
    ASSERT_TRUE(readPublicKey(ec, p256, "\x02" + std::string(32, '\x11')));
    struct Case {
        const char* title;
        std::string algorithm, parameters, key;
    } cases[] = {
        {"RSA-PSS", rsaPss, "", goodRsa},
        {"Ed25519", ed25519, "", std::string(32, '\x11')},
        {"RSA parameters other than NULL", rsa, p256, goodRsa},
        {"RSA negative modulus", rsa, null, std::string("\x30\x06\x02\x01\xc1\x02\x01\x03", 8)},
        {"RSA zero modulus", rsa, null, std::string("\x30\x06\x02\x01\x00\x02\x01\x03", 8)},
        {"RSA modulus padded", rsa, null,
         std::string("\x30\x08\x02\x03\x00\x00\xc1\x02\x01\x03", 10)},
        {"RSA zero exponent", rsa, null, std::string("\x30\x07\x02\x02\x00\xc1\x02\x01\x00", 9)},
        {"RSA no exponent", rsa, null, std::string("\x30\x04\x02\x02\x00\xc1", 6)},
        {"RSA bytes after the key", rsa, null, goodRsa + '\0'},
        {"RSA a third integer", rsa, null,
         std::string("\x30\x0a\x02\x02\x00\xc1\x02\x01\x03\x02\x01\x03", 12)},
        {"EC explicit curve parameters", ec, std::string("\x30\x03\x02\x01\x01", 5), point},
        {"EC a curve OpenSSL does not know", ec, std::string("\x06\x03\x2a\x03\x04", 5), point},
        {"EC no parameters", ec, "", point},
        {"EC point too short", ec, p256, point.substr(0, 64)},
        {"EC point too long", ec, p256, point + '\x11'},
        {"EC compressed point of the uncompressed size", ec, p256, "\x02" + point.substr(1)},
        {"EC no point form", ec, p256, "\x05" + point.substr(1)},
        {"EC empty point", ec, p256, ""},
    };
    // Each case must give no key. The case title in the message names the change that should have
    // been refused.
    for (const auto& c : cases) {
        EXPECT_FALSE(readPublicKey(c.algorithm, c.parameters, c.key)) << c.title;
    }
}

}  // namespace
}  // namespace ovik::pcsign::p11
