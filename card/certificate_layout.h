#pragma once
// Where the parts of a DER X.509 certificate lie, found without decoding any of them. OpenSSL 3
// decodes a certificate's public key through its provider framework whenever it reads the whole
// certificate, which costs far more than the rest; a reader that lists many certificates takes the
// parts it needs from here instead.
#include <optional>
#include <string_view>

namespace ovik::pcsign {

// Views into the DER the layout was read from; valid while it is.
struct CertificateLayout {
    std::string_view serialNumber;   // the INTEGER's encoding
    std::string_view issuer;         // the Name's encoding
    std::string_view notBefore;      // the Time's encoding (UTCTime or GeneralizedTime)
    std::string_view notAfter;       // the Time's encoding
    std::string_view subject;        // the Name's encoding
    std::string_view publicKeyInfo;  // the SubjectPublicKeyInfo's encoding
    std::string_view keyAlgorithm;   // the contents of the key algorithm's OBJECT IDENTIFIER
    std::string_view keyParameters;  // the algorithm parameters' encoding; empty when absent
    std::string_view publicKey;      // the subjectPublicKey BIT STRING's bits
    std::string_view extensions;     // the Extensions SEQUENCE's encoding; empty when none
};

// None unless der is exactly one certificate in the layout RFC 5280 gives (DER lengths, the
// fields in their order with their tags, nothing after it), with a public key of whole bytes.
std::optional<CertificateLayout> readCertificateLayout(std::string_view der);

}  // namespace ovik::pcsign
