#pragma once
// The signing mechanisms the module offers, and what each asks of the module: the key type it
// works with, whether the module hashes the data first, and how the data becomes the digest the
// service signs.
#include <p11-kit/pkcs11.h>

#include <optional>
#include <span>

#include "p11/der.h"

namespace ovik::pcsign::p11 {

enum class KeyKind { Ec, Rsa };

enum class Input {
    Digest,      // CKM_ECDSA: the data is the digest
    DigestInfo,  // CKM_RSA_PKCS: the data is a DigestInfo
    Message,     // hash-and-sign: the module hashes the data
};

struct Mechanism {
    CK_MECHANISM_TYPE type;
    KeyKind key;
    Input input;
    std::optional<HashAlgorithm> hash;  // for Input::Message
    CK_ULONG minKeyBits;
    CK_ULONG maxKeyBits;
};

// Every mechanism, in the order C_GetMechanismList reports them.
std::span<const Mechanism> mechanisms();
const Mechanism* findMechanism(CK_MECHANISM_TYPE type);
CK_MECHANISM_INFO mechanismInfo(const Mechanism& mechanism);
// Whether C_SignUpdate / C_SignFinal may be used (only where the module hashes the data).
inline bool multiPart(const Mechanism& mechanism) {
    return mechanism.input == Input::Message;
}

}  // namespace ovik::pcsign::p11
