#pragma once
// Certificates and keys made on the spot for tests that need real ones.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ovik::pcsign::testing {

using KeyPtr = std::shared_ptr<EVP_PKEY>;

enum class KeyKind { Rsa2048, P256, P384 };
KeyPtr makeKey(KeyKind kind);

struct NameEntry {
    std::string field;  // "CN", "serialNumber", "GN", "SN", ...
    std::string value;  // raw bytes
    int asn1Type = 0;   // 0: UTF8String
};

struct CertSpec {
    std::vector<NameEntry> subject{{"CN", "Alice Smith (Authentication)"},
                                   {"serialNumber", "11000000101"}};
    std::vector<NameEntry> issuer{{"CN", "Test eID CA"}};
    std::int64_t notBefore = 0;  // 0: an hour ago
    std::int64_t notAfter = 0;   // 0 with notBeforeOnly unset: thirty days on
    bool explicitNotAfter = false;
    std::vector<std::string> policies;  // dotted identifiers, in this order
    KeyKind key = KeyKind::P256;
    KeyPtr keyPair;   // when set, used instead of a fresh key of kind `key`
    long serial = 0;  // 0: a new one for every certificate
};

struct TestCert {
    std::string der;
    std::string pem;
    std::string keyPem;  // PKCS#8
    KeyPtr key;
};

TestCert makeCert(const CertSpec& spec);

// DER of a self-signed certificate with a common name and a serialNumber attribute.
std::string selfSignedDer(const std::string& commonName, const std::string& serialNumber,
                          long validSeconds = 86400 * 365);

}  // namespace ovik::pcsign::testing
