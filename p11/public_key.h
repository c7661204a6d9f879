#pragma once
// The public key of a certificate as the token shows it, read from the certificate's
// SubjectPublicKeyInfo parts. Its values are the bytes the certificate holds, so the key is never
// decoded into a key object: listing the token stays a matter of reading bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "p11/mechanisms.h"

namespace ovik::pcsign::p11 {

struct PublicKey {
    KeyKind kind = KeyKind::Ec;
    std::size_t bits = 0;        // the curve's size, or the modulus's
    std::string ecParameters;    // EC: the named curve's OBJECT IDENTIFIER encoding
    std::string ecPoint;         // EC: the point as the certificate holds it
    std::string modulus;         // RSA: without leading zero bytes
    std::string publicExponent;  // RSA: without leading zero bytes
};

// algorithm: the contents of the key algorithm's OBJECT IDENTIFIER; parameters: the algorithm
// parameters' encoding (empty when absent); key: the subjectPublicKey's bytes. None for a key the
// service does not sign with (other algorithms, EC keys on curves not named) or that is not
// well formed.
std::optional<PublicKey> readPublicKey(std::string_view algorithm, std::string_view parameters,
                                       std::string_view key);

}  // namespace ovik::pcsign::p11
