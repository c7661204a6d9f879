#pragma once
// Certificates and keys made on the spot for the card tests.
#include <openssl/evp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    KeyPtr keyPair;  // when set, used instead of a fresh key of kind `key`
};

struct TestCert {
    std::string der;
    std::string pem;
    std::string keyPem;  // PKCS#8
    KeyPtr key;
};

TestCert makeCert(const CertSpec& spec);

// Writes bytes to a file, creating it 0600.
void writeFile(const std::string& path, const std::string& bytes);

}  // namespace ovik::pcsign::testing
