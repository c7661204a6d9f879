#pragma once
// Signatures checked as the party relying on them does: a document's digest, and the service's
// ECDSA signature over it verified with the public key of the certificate (DER) the client was
// given. A digest longer than the key is cut to the key's size by ECDSA itself. Header-only: the
// end-to-end programs link OpenSSL but not the support library.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace ovik::pcsign::testsupport {

inline std::string digest(const std::string& text, const EVP_MD* md) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), out, &n, md, nullptr);
    return std::string(reinterpret_cast<const char*>(out), n);
}

inline bool verifies(const std::string& certificateDer, const std::string& hash,
                     const std::string& signature) {
    const auto* p = reinterpret_cast<const unsigned char*>(certificateDer.data());
    std::unique_ptr<X509, decltype(&X509_free)> x509(
        d2i_X509(nullptr, &p, static_cast<long>(certificateDer.size())), X509_free);
    if (!x509) {
        return false;
    }
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(X509_get0_pubkey(x509.get()), nullptr), EVP_PKEY_CTX_free);
    return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                           signature.size(), reinterpret_cast<const unsigned char*>(hash.data()),
                           hash.size()) == 1;
}

}  // namespace ovik::pcsign::testsupport
