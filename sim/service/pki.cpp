/*
 * Wraps OpenSSL for the service's keys and certificates: EC and RSA key generation, issuing X.509
 * v3 certificates from a CertSpec, DER and PEM conversion, subject lookup, validity checks and raw
 * hash signing and verifying. The functions that build something throw through fail with OpenSSL's
 * queued reason, while fromDer, subjectEntry, validNow and verifyHashSignature report failure
 * through their result. Keys and certificates are owned by KeyPtr and X509Ptr, and callers pass
 * raw pointers borrowed from those owners.
 */
#include "pki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <stdexcept>

namespace ovik::sim {
namespace {

// ERR_get_error takes the earliest error on this thread's queue and removes it.
[[noreturn]] void fail(const char* what) {
    char reason[256] = {};
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    throw std::runtime_error(std::string(what) + ": " + reason);
}

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using CtxPtr = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Setting issuer and subject lets text values such as hash and keyid:always read keys from them;
// the extension is freed here because X509_add_ext keeps its own copy.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) {
        fail("X509V3_EXT_conf_nid");
    }
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    if (!ok) {
        fail("X509_add_ext");
    }
}

// Comma-joined, the text form subjectAltName takes, for example DNS:localhost,IP:127.0.0.1.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        out += (out.empty() ? "" : ",") + p;
    }
    return out;
}

// Lengths 20, 32, 48 and 64 bytes are those of SHA-1, SHA-256, SHA-384 and SHA-512; any other
// length gives null, which both callers treat as failure.
const EVP_MD* digestForLength(std::size_t n) {
    switch (n) {
        case 20:
            return EVP_sha1();
        case 32:
            return EVP_sha256();
        case 48:
            return EVP_sha384();
        case 64:
            return EVP_sha512();
        default:
            return nullptr;
    }
}

}  // namespace

KeyPtr newEcKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        fail("EVP_EC_gen");
    }
    return key;
}

KeyPtr newRsaKey(unsigned bits) {
    KeyPtr key(EVP_RSA_gen(bits));
    if (!key) {
        fail("EVP_RSA_gen");
    }
    return key;
}

X509Ptr issueCertificate(const CertSpec& spec, EVP_PKEY* subjectKey, X509* issuer,
                         EVP_PKEY* issuerKey) {
    X509Ptr cert(X509_new());
    if (!cert) {
        fail("X509_new");
    }
    // Value 2 means X.509 version 3, which the extensions added below need.
    X509_set_version(cert.get(), 2);
    // A random positive serial, as a CA would give.
    unsigned char serialBytes[16];
    if (RAND_bytes(serialBytes, sizeof serialBytes) != 1) {
        fail("RAND_bytes");
    }
    // Clearing the top bit keeps the 128-bit serial a positive DER INTEGER.
    serialBytes[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serialBytes, sizeof serialBytes, nullptr);
    if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) {
        BN_free(bn);
        fail("serial");
    }
    BN_free(bn);
    // Both times are relative to now: an offset of -60 and 86400 valid seconds run from one minute
    // ago to 23 hours 59 minutes ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), spec.notBeforeOffset);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), spec.notBeforeOffset + spec.validSeconds);

    X509_NAME* name = X509_get_subject_name(cert.get());
    for (const auto& [field, value] : spec.subject) {
        if (!X509_NAME_add_entry_by_txt(name, field.c_str(), MBSTRING_UTF8,
                                        reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                        -1, 0)) {
            fail("X509_NAME_add_entry_by_txt");
        }
    }
    // The subject must be filled before this line, because a self-signed certificate takes its
    // issuer name from its own subject.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (!X509_set_pubkey(cert.get(), subjectKey)) {
        fail("X509_set_pubkey");
    }

    // The subject key identifier goes in first, so that for a self-signed certificate keyid:always
    // finds it on the signer, which is the certificate itself.
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    if (spec.ca) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        // A TLS server key gets digitalSignature and keyAgreement; a signing key gets
        // digitalSignature and nonRepudiation.
        addExtension(cert.get(), signer, NID_key_usage,
                     spec.serverAuth ? "critical,digitalSignature,keyAgreement"
                                     : "critical,digitalSignature,nonRepudiation");
    }
    if (spec.serverAuth) {
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    if (!spec.subjectAltNames.empty()) {
        addExtension(cert.get(), signer, NID_subject_alt_name, join(spec.subjectAltNames));
    }
    if (!spec.policies.empty()) {
        // Built by hand: the text form of this extension needs a configuration database.
        CERTIFICATEPOLICIES* policies = sk_POLICYINFO_new_null();
        for (const auto& oid : spec.policies) {
            POLICYINFO* info = POLICYINFO_new();
            ASN1_OBJECT* id = OBJ_txt2obj(oid.c_str(), 1);
            if (!info || !id) {
                POLICYINFO_free(info);
                ASN1_OBJECT_free(id);
                CERTIFICATEPOLICIES_free(policies);
                fail("policy identifier");
            }
            // POLICYINFO_new already holds a policy object, which is freed before the parsed OID
            // takes its place; the 1 makes OBJ_txt2obj accept only the dotted numeric form.
            ASN1_OBJECT_free(info->policyid);
            info->policyid = id;
            sk_POLICYINFO_push(policies, info);
        }
        // The extension is encoded from policies, so the stack and its entries are freed here
        // whatever the result.
        int ok = X509_add1_ext_i2d(cert.get(), NID_certificate_policies, policies, 0,
                                   X509V3_ADD_DEFAULT);
        CERTIFICATEPOLICIES_free(policies);
        if (ok != 1) {
            fail("certificate policies");
        }
    }
    // SHA-256 with the issuer's key, or with the subject's own key when there is no issuer.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : subjectKey, EVP_sha256())) {
        fail("X509_sign");
    }
    return cert;
}

std::string toDer(X509* cert) {
    unsigned char* out = nullptr;
    // With out null, i2d_X509 allocates the buffer, which is copied and then released with
    // OPENSSL_free.
    int n = i2d_X509(cert, &out);
    if (n <= 0) {
        fail("i2d_X509");
    }
    std::string der(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
    OPENSSL_free(out);
    return der;
}

std::string toPem(X509* cert) {
    std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
    if (!bio || !PEM_write_bio_X509(bio.get(), cert)) {
        fail("PEM_write_bio_X509");
    }
    char* data = nullptr;
    // The pointer belongs to the memory BIO, so the bytes are copied into the string before the
    // BIO is freed.
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

X509Ptr fromDer(std::string_view der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // d2i_X509 moves p past what it parsed; any bytes left over make the whole input invalid.
    if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        return nullptr;  // trailing bytes: not one certificate
    }
    return cert;
}

std::string subjectEntry(X509* cert, int nid) {
    X509_NAME* name = X509_get_subject_name(cert);
    // Only the first entry with that NID is read; ASN1_STRING_to_UTF8 converts other string types,
    // such as BMPString, to UTF-8.
    int i = X509_NAME_get_index_by_NID(name, nid, -1);
    if (i < 0) {
        return {};
    }
    ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i));
    unsigned char* utf8 = nullptr;
    int n = ASN1_STRING_to_UTF8(&utf8, value);
    if (n < 0) {
        return {};
    }
    std::string out(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

bool validNow(X509* cert) {
    // Needs notBefore to lie in the past and notAfter in the future.
    return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 &&
           X509_cmp_current_time(X509_get0_notAfter(cert)) > 0;
}

bool verifyHashSignature(EVP_PKEY* key, std::string_view hash, std::string_view signature) {
    const EVP_MD* md = digestForLength(hash.size());
    if (!md) {
        return false;
    }
    CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
        return false;
    }
    // For RSA, setting the digest makes the library wrap the hash in its DigestInfo before PKCS#1
    // v1.5 checking; EC keys verify the DER ECDSA signature over the hash bytes directly.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
            return false;
        }
    }
    int rc = EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                             signature.size(), reinterpret_cast<const unsigned char*>(hash.data()),
                             hash.size());
    // A failed verify leaves errors on the queue; clearing them keeps a later fail from reporting
    // this stale reason.
    ERR_clear_error();
    return rc == 1;
}

std::string signHash(EVP_PKEY* key, std::string_view hash) {
    CtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1) {
        fail("EVP_PKEY_sign_init");
    }
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        const EVP_MD* md = digestForLength(hash.size());
        if (!md || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
            fail("RSA signature setup");
        }
    }
    std::size_t n = 0;
    const auto* in = reinterpret_cast<const unsigned char*>(hash.data());
    // The first call, with a null buffer, gives the maximum length; the resize after the second
    // trims to the real length, which for DER ECDSA can be shorter.
    if (EVP_PKEY_sign(ctx.get(), nullptr, &n, in, hash.size()) != 1) {
        fail("EVP_PKEY_sign");
    }
    std::string sig(n, '\0');
    if (EVP_PKEY_sign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n, in,
                      hash.size()) != 1) {
        fail("EVP_PKEY_sign");
    }
    sig.resize(n);
    return sig;
}

std::string sha256(std::string_view data) {
    unsigned char out[32];
    unsigned int n = 0;
    if (EVP_Digest(data.data(), data.size(), out, &n, EVP_sha256(), nullptr) != 1) {
        fail("EVP_Digest");
    }
    return std::string(reinterpret_cast<char*>(out), n);
}

std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    // RAND_bytes failing becomes an exception through fail, never a short or zero-filled result.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
        fail("RAND_bytes");
    }
    return out;
}

std::string randomId() {
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : randomBytes(16)) {
        // High nibble first, so 16 random bytes become 32 lowercase hexadecimal digits; the byte
        // 0xa7 gives a7.
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

}  // namespace ovik::sim
