#pragma once
// What the module shows of the user's certificate store: one entry per remote signing
// certificate (a certificate that carries one of the signing service's policies), each with the
// attributes of its three objects (certificate, private key, public key). Made from the store's
// files alone: listing the token never talks to scrivo or to the service.
#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "p11/mechanisms.h"

namespace ovik::pcsign::p11 {

using Attributes = std::map<CK_ATTRIBUTE_TYPE, std::string>;

enum class ObjectKind { Certificate = 0, PrivateKey = 1, PublicKey = 2 };

struct TokenCertificate {
    std::string thumbprint;  // lower-case hexadecimal SHA-1 of der, the store's name for it
    std::string der;
    KeyKind key = KeyKind::Ec;
    std::size_t fieldBytes = 0;      // EC: the size of r and of s
    std::size_t signatureBytes = 0;  // what C_Sign returns: 2 * fieldBytes, or the modulus size
    std::size_t keyBits = 0;
    Attributes objects[3];  // by ObjectKind

    const Attributes& attributes(ObjectKind kind) const { return objects[static_cast<int>(kind)]; }
};

using TokenCertificatePtr = std::shared_ptr<const TokenCertificate>;

// The token's view of one certificate; none when it is not a remote signing certificate or its key
// is of a kind the service does not sign with.
TokenCertificatePtr describeCertificate(std::string_view der);

// Every remote signing certificate in the user's store, in the store's order. An absent store is
// an empty one (it is not created).
std::vector<TokenCertificatePtr> readStore();

// Encodings of attribute values as PKCS#11 hands them out.
std::string attributeBool(bool value);
std::string attributeUlong(CK_ULONG value);

}  // namespace ovik::pcsign::p11
