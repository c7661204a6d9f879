/*
 * Holds the module's fixed table of eight signing mechanisms and answers lookups on it: the whole
 * list in table order, one entry by its PKCS#11 type, and the CK_MECHANISM_INFO reported for an
 * entry. Entries are handed out as pointers into this static table, so they stay valid.
 */
#include "p11/mechanisms.h"

#include <array>

namespace ovik::pcsign::p11 {
namespace {

// The service's keys: P-256, P-384 and P-521 curves, RSA from 2048 bits.
constexpr CK_ULONG kEcMin = 256, kEcMax = 521, kRsaMin = 2048, kRsaMax = 4096;

// Rows without a hash leave hashing to the caller: the data already is the digest or a DigestInfo.
const std::array<Mechanism, 8> kMechanisms{{
    {CKM_ECDSA, KeyKind::Ec, Input::Digest, std::nullopt, kEcMin, kEcMax},
    {CKM_ECDSA_SHA256, KeyKind::Ec, Input::Message, HashAlgorithm::Sha256, kEcMin, kEcMax},
    {CKM_ECDSA_SHA384, KeyKind::Ec, Input::Message, HashAlgorithm::Sha384, kEcMin, kEcMax},
    {CKM_ECDSA_SHA512, KeyKind::Ec, Input::Message, HashAlgorithm::Sha512, kEcMin, kEcMax},
    {CKM_RSA_PKCS, KeyKind::Rsa, Input::DigestInfo, std::nullopt, kRsaMin, kRsaMax},
    {CKM_SHA256_RSA_PKCS, KeyKind::Rsa, Input::Message, HashAlgorithm::Sha256, kRsaMin, kRsaMax},
    {CKM_SHA384_RSA_PKCS, KeyKind::Rsa, Input::Message, HashAlgorithm::Sha384, kRsaMin, kRsaMax},
    {CKM_SHA512_RSA_PKCS, KeyKind::Rsa, Input::Message, HashAlgorithm::Sha512, kRsaMin, kRsaMax},
}};

}  // namespace

std::span<const Mechanism> mechanisms() {
    return kMechanisms;
}

// A linear search over eight rows; an unknown type gives nullptr, which callers turn into
// CKR_MECHANISM_INVALID.
const Mechanism* findMechanism(CK_MECHANISM_TYPE type) {
    for (const Mechanism& m : kMechanisms) {
        if (m.type == type) {
            return &m;
        }
    }
    return nullptr;
}

CK_MECHANISM_INFO mechanismInfo(const Mechanism& mechanism) {
    CK_MECHANISM_INFO info{};
    info.ulMinKeySize = mechanism.minKeyBits;
    info.ulMaxKeySize = mechanism.maxKeyBits;
    // The key is held by the service: signing is the one operation.
    info.flags = CKF_HW | CKF_SIGN;
    // For example, CKM_ECDSA_SHA256 reports HW, SIGN, EC_F_P, EC_NAMEDCURVE and EC_UNCOMPRESS,
    // while CKM_RSA_PKCS reports only HW and SIGN.
    if (mechanism.key == KeyKind::Ec) {
        info.flags |= CKF_EC_F_P | CKF_EC_NAMEDCURVE | CKF_EC_UNCOMPRESS;
    }
    return info;
}

}  // namespace ovik::pcsign::p11
