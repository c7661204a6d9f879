// The mechanism table: what each mechanism asks of the key and of the data.
#include <gtest/gtest.h>

#include <set>

#include "p11/mechanisms.h"

namespace ovik::pcsign::p11 {
namespace {

// Each of the eight mechanisms must be found with its key kind, input form and hash. Its info must
// also be sign-only, carry the named-curve flag exactly when the key is EC, and set a minimum key
// size of 256 for EC or 2048 for RSA.
TEST(Mechanisms, EachSigningMechanismOnceWithItsKeyInputAndHash) {
    struct Expected {
        CK_MECHANISM_TYPE type;
        KeyKind key;
        Input input;
        std::optional<HashAlgorithm> hash;
    };
    const Expected table[] = {
        {CKM_ECDSA, KeyKind::Ec, Input::Digest, std::nullopt},
        {CKM_ECDSA_SHA256, KeyKind::Ec, Input::Message, HashAlgorithm::Sha256},
        {CKM_ECDSA_SHA384, KeyKind::Ec, Input::Message, HashAlgorithm::Sha384},
        {CKM_ECDSA_SHA512, KeyKind::Ec, Input::Message, HashAlgorithm::Sha512},
        {CKM_RSA_PKCS, KeyKind::Rsa, Input::DigestInfo, std::nullopt},
        {CKM_SHA256_RSA_PKCS, KeyKind::Rsa, Input::Message, HashAlgorithm::Sha256},
        {CKM_SHA384_RSA_PKCS, KeyKind::Rsa, Input::Message, HashAlgorithm::Sha384},
        {CKM_SHA512_RSA_PKCS, KeyKind::Rsa, Input::Message, HashAlgorithm::Sha512},
    };
    // The equal sizes here, together with the distinct types counted at the end, show that the
    // table is exactly the module's list with no entry repeated.
    ASSERT_EQ(mechanisms().size(), std::size(table));
    std::set<CK_MECHANISM_TYPE> seen;
    for (const Expected& e : table) {
        const Mechanism* m = findMechanism(e.type);
        ASSERT_NE(m, nullptr) << e.type;
        EXPECT_EQ(m->key, e.key) << e.type;
        EXPECT_EQ(m->input, e.input) << e.type;
        EXPECT_EQ(m->hash, e.hash) << e.type;
        // Only where the module hashes can the data come in parts.
        EXPECT_EQ(multiPart(*m), e.input == Input::Message) << e.type;
        const CK_MECHANISM_INFO info = mechanismInfo(*m);
        // Of sign, verify, decrypt and encrypt, only CKF_SIGN may be set.
        EXPECT_EQ(info.flags & (CKF_SIGN | CKF_VERIFY | CKF_DECRYPT | CKF_ENCRYPT), CKF_SIGN);
        EXPECT_EQ((info.flags & CKF_EC_NAMEDCURVE) != 0, e.key == KeyKind::Ec);
        EXPECT_LE(info.ulMinKeySize, info.ulMaxKeySize);
        EXPECT_EQ(info.ulMinKeySize, e.key == KeyKind::Ec ? 256u : 2048u);
        seen.insert(m->type);
    }
    EXPECT_EQ(seen.size(), std::size(table));
}

TEST(Mechanisms, OthersAreUnknown) {
    // Among these, CKM_SHA256 is a plain digest mechanism, not a signing one. It must also be
    // unknown, just as the SHA-1, PSS and raw RSA forms are.
    for (CK_MECHANISM_TYPE type : {CKM_RSA_X_509, CKM_SHA1_RSA_PKCS, CKM_RSA_PKCS_PSS,
                                   CKM_ECDSA_SHA1, CKM_ECDSA_SHA224, CKM_SHA256}) {
        EXPECT_EQ(findMechanism(type), nullptr) << type;
    }
}

}  // namespace
}  // namespace ovik::pcsign::p11
