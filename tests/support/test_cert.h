/*
 * Makes a fresh P-256 key and a self-signed X.509 v3 certificate for it, with the given CN and
 * serialNumber in the subject, and returns the DER bytes; the private key is discarded.
 */
#pragma once
// Makes small self-signed certificates (DER) for tests that need a real one.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace ovik::pcsign::testsupport {

inline std::string makeTestCertificate(const std::string& commonName,
                                       const std::string& serialNumber,
                                       long validSeconds = 86400 * 365) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> x(X509_new(), X509_free);
    if (!key || !x) {
        throw std::runtime_error("openssl");
    }
    // The version field counts from zero, so 2 means v3.
    X509_set_version(x.get(), 2);
    // The certificate's own serial is always 1; the serialNumber argument goes into the subject
    // name only.
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(x.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), validSeconds);
    X509_NAME* name = X509_get_subject_name(x.get());
    auto add = [&](const char* field, const std::string& value) {
        X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(value.c_str()), -1, -1,
                                   0);
    };
    add("CN", commonName);
    add("serialNumber", serialNumber);
    // Issuer equals subject and the certificate is signed with its own key.
    X509_set_issuer_name(x.get(), name);
    X509_set_pubkey(x.get(), key.get());
    if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) {
        throw std::runtime_error("sign");
    }
    unsigned char* der = nullptr;
    // With a null pointer, i2d_X509 allocates the buffer itself; it is copied into the string and
    // then freed.
    int len = i2d_X509(x.get(), &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<std::size_t>(len));
    OPENSSL_free(der);
    return out;
}

}  // namespace ovik::pcsign::testsupport
