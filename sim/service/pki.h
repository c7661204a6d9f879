#pragma once
// The certificates and keys of the test signing service, made with OpenSSL at start.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovik::sim {

struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using X509Ptr = std::unique_ptr<X509, X509Free>;

struct CertSpec {
    std::vector<std::pair<std::string, std::string>> subject;  // short name, UTF-8 value
    bool ca = false;
    long notBeforeOffset = -60;  // seconds from now
    long validSeconds = 86400;
    std::vector<std::string> subjectAltNames;  // "DNS:localhost", "IP:127.0.0.1"
    std::vector<std::string> policies;         // dotted policy identifiers
    bool serverAuth = false;
};

// Throws std::runtime_error with OpenSSL's reason on any failure.
KeyPtr newEcKey();
KeyPtr newRsaKey(unsigned bits = 2048);
// Issued by issuer/issuerKey, or self-signed when issuer is null.
X509Ptr issueCertificate(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer,
                         EVP_PKEY* issuerKey);

std::string toDer(X509* cert);
std::string toPem(X509* cert);
// Null when the bytes are not one DER certificate.
X509Ptr fromDer(std::string_view der);
// The subject attribute (by NID) as UTF-8; empty when absent.
std::string subjectEntry(X509* cert, int nid);
// notBefore <= now <= notAfter.
bool validNow(X509* cert);

// A card signature over a hash: ECDSA (DER) or RSA PKCS#1 v1.5 with the DigestInfo of the hash's
// digest (chosen by length).
bool verifyHashSignature(EVP_PKEY* key, std::string_view hash, std::string_view signature);
// ECDSA over the hash (DER encoded), or RSA PKCS#1 v1.5 with the hash's DigestInfo: what a card
// returns for its authentication key.
std::string signHash(EVP_PKEY* key, std::string_view hash);

std::string sha256(std::string_view data);
std::string randomBytes(std::size_t n);
std::string randomId();  // 32 hexadecimal digits

}  // namespace ovik::sim
