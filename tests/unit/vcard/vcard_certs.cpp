#include "vcard_certs.h"

#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <ctime>
#include <memory>
#include <stdexcept>

namespace ovik::pcsign::vcardtest {
namespace {

EVP_PKEY* testKey() {
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) {
        throw std::runtime_error("EVP_EC_gen");
    }
    return key;
}

void addName(X509_NAME* name, const char* field, const std::string& value) {
    if (value.empty()) {
        return;
    }
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1, 0);
}

}  // namespace

std::string makeCert(const CertSpec& spec) {
    static std::atomic<long> nextSerial{1000};
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    if (!x) {
        throw std::runtime_error("X509_new");
    }
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), spec.serial ? spec.serial : nextSerial++);
    std::int64_t notBefore = spec.notBefore ? spec.notBefore : std::time(nullptr) - 3600;
    ASN1_TIME_set(X509_getm_notBefore(x.get()), static_cast<time_t>(notBefore));
    ASN1_TIME_set(X509_getm_notAfter(x.get()), static_cast<time_t>(notBefore + spec.validFor));
    addName(X509_get_subject_name(x.get()), "CN", spec.commonName);
    addName(X509_get_subject_name(x.get()), "serialNumber", spec.nationalNumber);
    addName(X509_get_issuer_name(x.get()), "CN", spec.issuer);
    X509_set_pubkey(x.get(), testKey());
    if (!spec.policy.empty()) {
        CERTIFICATEPOLICIES* policies = CERTIFICATEPOLICIES_new();
        POLICYINFO* info = POLICYINFO_new();
        info->policyid = OBJ_txt2obj(spec.policy.c_str(), 1);
        sk_POLICYINFO_push(policies, info);
        int ok =
            info->policyid != nullptr && X509_add1_ext_i2d(x.get(), NID_certificate_policies,
                                                           policies, 0, X509V3_ADD_DEFAULT) == 1;
        CERTIFICATEPOLICIES_free(policies);
        if (!ok) {
            throw std::runtime_error("policy extension");
        }
    }
    if (X509_sign(x.get(), testKey(), EVP_sha256()) <= 0) {
        throw std::runtime_error("X509_sign");
    }
    unsigned char* der = nullptr;
    int len = i2d_X509(x.get(), &der);
    if (len <= 0) {
        throw std::runtime_error("i2d_X509");
    }
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

std::string signingCert(const std::string& nationalNumber, const char* policy) {
    CertSpec spec;
    spec.nationalNumber = nationalNumber;
    spec.policy = policy;
    return makeCert(spec);
}

}  // namespace ovik::pcsign::vcardtest
