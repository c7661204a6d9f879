// What the module reads from its callers and from scrivo's answers: DigestInfo (the input of
// CKM_RSA_PKCS) and the service's DER ECDSA signatures turned into r||s.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

#include "p11/der.h"

namespace ovik::pcsign::p11 {
namespace {

// Turns each pair of hex characters into one byte, so "0420" gives the two bytes 0x04 0x20; the
// loop stops once fewer than two characters remain, which drops an odd last character, and a
// non-hex pair makes std::stoi throw.
std::string hex(const char* text) {
    std::string out;
    for (std::size_t i = 0; text[i] && text[i + 1]; i += 2) {
        out += static_cast<char>(std::stoi(std::string(text + i, 2), nullptr, 16));
    }
    return out;
}

// The DigestInfo OpenSSL's own RSA signing builds for a digest: the reference encoding.
std::string opensslDigestInfo(int nid, const std::string& digest) {
    // i2d_X509_SIG allocates this buffer itself because it starts out null; it is released with
    // OPENSSL_free once it has been copied into the string.
    unsigned char* out = nullptr;
    const unsigned char* in = reinterpret_cast<const unsigned char*>(digest.data());
    // RSA_sign with a key would hide the encoding; build it the way PKCS #1 does, through X509_SIG.
    std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sig(X509_SIG_new(), X509_SIG_free);
    X509_ALGOR* algorithm = nullptr;
    ASN1_OCTET_STRING* octets = nullptr;
    // The algorithm and octet string pointers point into sig, so the two set calls below fill sig
    // in place and nothing else needs freeing.
    X509_SIG_getm(sig.get(), &algorithm, &octets);
    // The parameters are given as an explicit ASN.1 NULL. The parser must therefore accept this
    // form, and the "parameters left out" case in the next test must be refused.
    X509_ALGOR_set0(algorithm, OBJ_nid2obj(nid), V_ASN1_NULL, nullptr);
    ASN1_OCTET_STRING_set(octets, in, static_cast<int>(digest.size()));
    // n is the length of the encoding that was written to out, and the string below is built from
    // exactly that many bytes.
    const int n = i2d_X509_SIG(sig.get(), &out);
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

// Each SHA-2 size is checked in both directions. The encoder must give OpenSSL's bytes exactly,
// and the parser must recover the same hash and digest. digestLength and hashForDigestLength must
// also map 32, 48 and 64 to their hash and back.
TEST(DigestInfo, TheThreeSha2EncodingsParseAndMatchOpenSsl) {
    struct Case {
        HashAlgorithm algorithm;
        int nid;
        std::size_t length;
    };
    for (const Case& c :
         {Case{HashAlgorithm::Sha256, NID_sha256, 32}, Case{HashAlgorithm::Sha384, NID_sha384, 48},
          Case{HashAlgorithm::Sha512, NID_sha512, 64}}) {
        std::string digest(c.length, '\0');
        for (std::size_t i = 0; i < c.length; ++i) {
            // Byte i is i*7+1, truncated to a char, so neighbouring bytes differ and a shifted or
            // reordered digest would not compare equal.
            digest[i] = static_cast<char>(i * 7 + 1);
        }
        const std::string reference = opensslDigestInfo(c.nid, digest);
        EXPECT_EQ(encodeDigestInfo(c.algorithm, digest), reference) << c.length;
        auto parsed = parseDigestInfo(reference);
        ASSERT_TRUE(parsed) << c.length;
        EXPECT_EQ(parsed->algorithm, c.algorithm);
        EXPECT_EQ(parsed->digest, digest);
        EXPECT_EQ(digestLength(c.algorithm), c.length);
        EXPECT_EQ(hashForDigestLength(c.length), c.algorithm);
    }
}

TEST(DigestInfo, EverythingButTheCanonicalSha2FormIsRefused) {
    const std::string digest(32, '\x5a');
    const std::string good = encodeDigestInfo(HashAlgorithm::Sha256, digest);
    // The unchanged encoding must parse first, so each refusal below comes from its one change and
    // not from a bad base.
    ASSERT_TRUE(parseDigestInfo(good));
    struct Case {
        const char* what;
        std::string der;
    };
    const std::string sha1Info = hex("3021300906052b0e03021a05000414") + std::string(20, '\x01');
    const std::string noNull = hex("302f300b0609608648016503040201") + hex("0420") + digest;
    // good.substr(3) keeps everything after good's first three bytes, and a new header is put in
    // front. The only difference is then the one the case title names.
    const std::string longFormLength = hex("30813130") + good.substr(3);
    const Case cases[] = {
        {"empty", ""},
        {"a bare digest", digest},
        {"SHA-1, which the service does not sign", sha1Info},
        {"parameters left out", noNull},
        {"SHA-256 named with a 48-byte digest",
         encodeDigestInfo(HashAlgorithm::Sha256, std::string(48, '\x01'))},
        {"SHA-512 named with a 32-byte digest",
         encodeDigestInfo(HashAlgorithm::Sha512, std::string(32, '\x01'))},
        {"a trailing byte", good + std::string(1, '\0')},
        {"cut short", good.substr(0, good.size() - 1)},
        {"a length in long form where the short one fits", longFormLength},
        {"indefinite length", hex("3080") + good.substr(2) + hex("0000")},
        {"a SET instead of the outer SEQUENCE", hex("31") + good.substr(1)},
    };
    // Every variant must come back empty. The streamed title names the case that failed.
    for (const Case& c : cases) {
        EXPECT_FALSE(parseDigestInfo(c.der)) << c.what;
    }
}

// Writes one-byte lengths and copies the integer bytes unchanged, with no sign byte added and no
// leading zero removed. This keeps encodings only under 128 bytes, and it lets the tests build
// integers that break DER on purpose.
std::string derSignature(const std::string& r, const std::string& s) {
    auto integer = [](const std::string& v) { return std::string(1, '\x02') + char(v.size()) + v; };
    const std::string body = integer(r) + integer(s);
    return std::string(1, '\x30') + char(body.size()) + body;
}

// r is 33 bytes: a 0x00 sign byte before a high-bit 0x80. The sign byte must be dropped, leaving
// 32 bytes. s is 30 bytes and gets two zero bytes in front. The result is 64 bytes, which is r
// then s, each filling the 32-byte field.
TEST(EcdsaSignature, IntegersArePaddedToTheFieldAndSignBytesDropped) {
    // r with its sign byte (top bit set), s shorter than the field.
    const std::string r = std::string(1, '\0') + std::string(1, '\x80') + std::string(31, '\x11');
    const std::string s = std::string(30, '\x22');
    auto raw = ecdsaDerToRaw(derSignature(r, s), 32);
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, std::string(1, '\x80') + std::string(31, '\x11') + std::string(2, '\0') +
                        std::string(30, '\x22'));
}

TEST(EcdsaSignature, MalformedOrOversizedSignaturesAreRefused) {
    const std::string v(32, '\x11');
    // Each case changes one thing from a valid 32-byte pair. Examples are a 33-byte r, a high bit
    // with no sign byte, a zero byte before 0x11 that the sign does not need, a SEQUENCE holding
    // one INTEGER, and a field size of zero.
    const struct {
        const char* what;
        std::string der;
        std::size_t field;
    } cases[] = {
        {"r longer than the field", derSignature(std::string(33, '\x11'), v), 32},
        {"a negative r", derSignature(std::string(1, '\x80') + std::string(31, '\x11'), v), 32},
        {"a zero byte not needed for the sign", derSignature(std::string(1, '\0') + v, v), 32},
        {"an empty integer", derSignature("", v), 32},
        {"one integer only", hex("3022") + std::string(1, '\x02') + char(32) + v, 32},
        {"a trailing byte", derSignature(v, v) + std::string(1, '\0'), 32},
        {"no field size", derSignature(v, v), 0},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ecdsaDerToRaw(c.der, c.field)) << c.what;
    }
}

TEST(EcdsaSignature, RealSignaturesOfEachCurveConvertToWhatVerifies) {
    for (const auto& [curve, field] :
         {std::pair{"P-256", 32}, std::pair{"P-384", 48}, std::pair{"P-521", 66}}) {
        // A new key is made for each named curve. The field sizes 32, 48 and 66 are the curve
        // sizes rounded up to whole bytes, so 521 bits take 66 bytes.
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve), EVP_PKEY_free);
        ASSERT_TRUE(key);
        const std::string digest(32, '\x42');
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
        // Many signatures, so that short r and s values (a leading zero byte) come up too.
        for (int i = 0; i < 64; ++i) {
            std::size_t n = 0;
            const auto* in = reinterpret_cast<const unsigned char*>(digest.data());
            // With a null buffer, EVP_PKEY_sign only reports the largest length a signature can
            // take. The second call writes the signature and sets n to its real length, which can
            // be shorter, hence the resize.
            ASSERT_EQ(EVP_PKEY_sign(ctx.get(), nullptr, &n, in, digest.size()), 1);
            std::string der(n, '\0');
            ASSERT_EQ(EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(der.data()), &n, in,
                                    digest.size()),
                      1);
            der.resize(n);
            auto raw = ecdsaDerToRaw(der, static_cast<std::size_t>(field));
            ASSERT_TRUE(raw) << curve;
            // The raw form must be exactly twice the field size however short r or s came out,
            // because the code below splits it at the field size.
            ASSERT_EQ(raw->size(), 2u * field);
            // Back to DER through OpenSSL's own r and s: the same signature verifies.
            std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(ECDSA_SIG_new(),
                                                                      ECDSA_SIG_free);
            const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
            // ECDSA_SIG_set0 takes ownership of both BIGNUMs, so they are freed with sig.
            // BN_bin2bn ignores leading zero bytes, which gives back the original values.
            ECDSA_SIG_set0(sig.get(), BN_bin2bn(bytes, field, nullptr),
                           BN_bin2bn(bytes + field, field, nullptr));
            unsigned char* back = nullptr;
            const int backLength = i2d_ECDSA_SIG(sig.get(), &back);
            std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> verify(
                EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
            ASSERT_EQ(EVP_PKEY_verify_init(verify.get()), 1);
            // A fresh verify context checks the re-encoded signature against the same digest.
            // Success shows that ecdsaDerToRaw kept r and s unchanged.
            EXPECT_EQ(EVP_PKEY_verify(verify.get(), back, static_cast<std::size_t>(backLength), in,
                                      digest.size()),
                      1)
                << curve;
            OPENSSL_free(back);
        }
    }
}

}  // namespace
}  // namespace ovik::pcsign::p11
