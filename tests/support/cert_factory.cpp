/*
 * Builds real X.509 certificates for tests with OpenSSL. makeKey generates a key of the requested
 * kind. makeCert fills a certificate from a CertSpec and returns it as DER and PEM, with the key
 * as unencrypted PEM and as a key object. selfSignedDer wraps makeCert for a certificate whose
 * issuer equals its subject. Every OpenSSL failure passes through check and surfaces as a
 * std::runtime_error naming the step.
 */
#include "cert_factory.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <ctime>
#include <random>
#include <stdexcept>

namespace ovik::pcsign::testing {
namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificate: ") + what);
    }
}

std::string bioText(BIO* bio) {
    char* data = nullptr;
    // The pointer refers to the BIO's own buffer, so the text is copied before the BIO is freed.
    long len = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(len));
}

void addEntries(X509_NAME* name, const std::vector<NameEntry>& entries) {
    for (const auto& e : entries) {
        int type = e.asn1Type ? e.asn1Type : V_ASN1_UTF8STRING;
        // With -1 and 0, each entry is appended as a new RDN at the end, so the name keeps the
        // order of the entries.
        check(X509_NAME_add_entry_by_txt(name, e.field.c_str(), type,
                                         reinterpret_cast<const unsigned char*>(e.value.data()),
                                         static_cast<int>(e.value.size()), -1, 0) == 1,
              "name entry");
    }
}

void setTime(ASN1_TIME* t, std::int64_t when) {
    check(ASN1_TIME_set(t, static_cast<time_t>(when)) != nullptr, "time");
}

}  // namespace

KeyPtr makeKey(KeyKind kind) {
    EVP_PKEY* k = nullptr;
    switch (kind) {
        case KeyKind::Rsa2048:
            k = EVP_RSA_gen(2048);
            break;
        case KeyKind::P256:
            k = EVP_EC_gen("P-256");
            break;
        case KeyKind::P384:
            k = EVP_EC_gen("P-384");
            break;
    }
    check(k != nullptr, "key generation");
    return KeyPtr(k, EVP_PKEY_free);
}

TestCert makeCert(const CertSpec& spec) {
    TestCert out;
    out.key = spec.keyPair ? spec.keyPair : makeKey(spec.key);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    // Version value 2 denotes an X.509 v3 certificate, the version that carries extensions such as
    // certificate policies.
    check(x && X509_set_version(x.get(), 2) == 1, "x509");
    // Distinct within a process and, from a random start, across runs sharing a store.
    static std::atomic<long> nextSerial{static_cast<long>(std::random_device{}() & 0x3fffffff)};
    // Automatic serials start from a random value masked to 30 bits and count up atomically, so
    // concurrent calls never share one; a non-zero spec.serial is used as given.
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), spec.serial ? spec.serial : nextSerial++);
    const std::int64_t now = std::time(nullptr);
    std::int64_t nb = spec.notBefore ? spec.notBefore : now - 3600;
    // With now at 1,000,000 and the defaults, nb is 996,400 and na is 996,400 + 2,592,000 =
    // 3,588,400; explicitNotAfter makes notAfter apply even when it is 0.
    std::int64_t na = spec.explicitNotAfter ? spec.notAfter : nb + 30 * 86400;
    setTime(X509_getm_notBefore(x.get()), nb);
    setTime(X509_getm_notAfter(x.get()), na);
    addEntries(X509_get_subject_name(x.get()), spec.subject);
    addEntries(X509_get_issuer_name(x.get()), spec.issuer);
    check(X509_set_pubkey(x.get(), out.key.get()) == 1, "pubkey");
    if (!spec.policies.empty()) {
        CERTIFICATEPOLICIES* policies = CERTIFICATEPOLICIES_new();
        for (const auto& p : spec.policies) {
            POLICYINFO* info = POLICYINFO_new();
            // The 1 accepts only numeric dotted identifiers, not object names.
            info->policyid = OBJ_txt2obj(p.c_str(), 1);
            check(info->policyid != nullptr, "policy identifier");
            sk_POLICYINFO_push(policies, info);
        }
        int ok =
            X509_add1_ext_i2d(x.get(), NID_certificate_policies, policies, 0, X509V3_ADD_DEFAULT);
        // The extension is already encoded into the certificate, so the stack and its POLICYINFO
        // entries can be freed here.
        CERTIFICATEPOLICIES_free(policies);
        check(ok == 1, "policies");
    }
    // Signs with the certificate's own key whatever the issuer name says, so the signature
    // verifies only against this certificate's public key.
    check(X509_sign(x.get(), out.key.get(), EVP_sha256()) > 0, "sign");

    unsigned char* der = nullptr;
    int len = i2d_X509(x.get(), &der);
    check(len > 0, "der");
    out.der.assign(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    // i2d_X509 allocated this buffer, so it is released once its bytes are copied.
    OPENSSL_free(der);

    std::unique_ptr<BIO, decltype(&BIO_free)> pem(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(pem.get(), x.get());
    out.pem = bioText(pem.get());
    std::unique_ptr<BIO, decltype(&BIO_free)> key(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_PrivateKey(key.get(), out.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    out.keyPem = bioText(key.get());
    return out;
}

std::string selfSignedDer(const std::string& commonName, const std::string& serialNumber,
                          long validSeconds) {
    CertSpec spec;
    spec.subject = {{"CN", commonName, MBSTRING_UTF8},
                    {"serialNumber", serialNumber, MBSTRING_UTF8}};
    // The issuer equals the subject, and validity starts now rather than an hour ago.
    spec.issuer = spec.subject;
    spec.notBefore = std::time(nullptr);
    spec.notAfter = spec.notBefore + validSeconds;
    spec.explicitNotAfter = true;
    return makeCert(spec).der;
}

}  // namespace ovik::pcsign::testing
