#pragma once
// Certificates for the virtual-card tests: remote signing certificates with the signing service's
// policies, and ordinary certificates a user may keep in the store, made by the shared factory.
#include <cstdint>
#include <string>

namespace ovik::pcsign::vcardtest {

inline constexpr const char* kEidPolicy = "2.16.901.13.6.5.1.1000";
inline constexpr const char* kEidTestPolicy = "2.999.2.16.901.13.6.5.1.1000";
inline constexpr const char* kWalletPolicy = "2.16.901.13.6.5.2.1000";
inline constexpr const char* kWalletTestPolicy = "2.999.2.16.901.13.6.5.2.1000";

struct CertSpec {
    std::string commonName = "Alice Smith";
    std::string nationalNumber = "11000000101";
    std::string issuer = "Test Signing CA";
    long serial = 0;             // 0: a new one for every certificate
    std::int64_t notBefore = 0;  // 0: an hour ago
    std::int64_t validFor = 2 * 86400;
    std::string policy;  // dotted identifier; empty: none
};

// DER of a certificate made to spec, signed by a fixed test key.
std::string makeCert(const CertSpec& spec);

// A remote signing certificate as the service issues them (two days, eID policy).
std::string signingCert(const std::string& nationalNumber, const char* policy = kEidPolicy);

}  // namespace ovik::pcsign::vcardtest
