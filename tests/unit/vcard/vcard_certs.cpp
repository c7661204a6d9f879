/*
 * Turns the short test CertSpec into the shared factory's full spec and returns its DER. Subject
 * and issuer start empty, so an empty field adds no name part. signingCert is makeCert with only
 * the national number and the policy changed.
 */
#include "vcard_certs.h"

#include <openssl/asn1.h>

#include <ctime>

#include "tests/support/cert_factory.h"

namespace ovik::pcsign::vcardtest {

std::string makeCert(const CertSpec& spec) {
    // One key for every certificate: the store tests compare certificates, never keys.
    static const testing::KeyPtr key = testing::makeKey(testing::KeyKind::P256);
    testing::CertSpec full;
    full.subject.clear();
    if (!spec.commonName.empty()) {
        full.subject.push_back({"CN", spec.commonName, MBSTRING_UTF8});
    }
    if (!spec.nationalNumber.empty()) {
        full.subject.push_back({"serialNumber", spec.nationalNumber, MBSTRING_UTF8});
    }
    full.issuer.clear();
    if (!spec.issuer.empty()) {
        full.issuer.push_back({"CN", spec.issuer, MBSTRING_UTF8});
    }
    full.serial = spec.serial;
    // With the defaults, notBefore is one hour ago and notAfter is 2 * 86400 s later, so the
    // certificate is valid for another 47 hours.
    full.notBefore = spec.notBefore ? spec.notBefore : std::time(nullptr) - 3600;
    full.notAfter = full.notBefore + spec.validFor;
    full.explicitNotAfter = true;
    if (!spec.policy.empty()) {
        full.policies.push_back(spec.policy);
    }
    full.keyPair = key;
    return testing::makeCert(full).der;
}

std::string signingCert(const std::string& nationalNumber, const char* policy) {
    CertSpec spec;
    spec.nationalNumber = nationalNumber;
    spec.policy = policy;
    return makeCert(spec);
}

}  // namespace ovik::pcsign::vcardtest
