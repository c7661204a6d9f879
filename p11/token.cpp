#include "p11/token.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <filesystem>

#include "card/ovik_certificate.h"
#include "platform/cert_store.h"
#include "platform/paths.h"

namespace ovik::pcsign::p11 {
namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct BnFree {
    void operator()(BIGNUM* b) const { BN_free(b); }
};
struct OpensslFree {
    void operator()(unsigned char* p) const { OPENSSL_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

// The DER of an OpenSSL object through its i2d function; empty on failure.
template <class T>
std::string toDer(int (*i2d)(const T*, unsigned char**), const T* object) {
    unsigned char* out = nullptr;
    const int n = object ? i2d(object, &out) : -1;
    if (n <= 0) {
        return {};
    }
    std::unique_ptr<unsigned char, OpensslFree> owned(out);
    return std::string(reinterpret_cast<const char*>(out), static_cast<std::size_t>(n));
}

std::string bignumBytes(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) {
        return {};
    }
    BnPtr bn(raw);
    std::string out(static_cast<std::size_t>(BN_num_bytes(bn.get())), '\0');
    BN_bn2bin(bn.get(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// CK_DATE: "YYYYMMDD" without terminator.
std::string ckDate(const ASN1_TIME* time) {
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) {
        return {};
    }
    // Years beyond 9999 do not fit CK_DATE.
    if (tm.tm_year + 1900 > 9999) {
        return {};
    }
    char text[40];
    std::snprintf(text, sizeof(text), "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday);
    return std::string(text, 8);
}

std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

std::string octetString(const std::string& contents) {
    std::string out(1, '\x04');
    const std::size_t n = contents.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else if (n < 0x100) {
        out += '\x81';
        out += static_cast<char>(n);
    } else {
        out += '\x82';
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xff);
    }
    return out + contents;
}

// The attributes every object of a certificate shares.
void common(Attributes& a, CK_OBJECT_CLASS objectClass, const std::string& id,
            const std::string& label) {
    a[CKA_CLASS] = attributeUlong(objectClass);
    a[CKA_TOKEN] = attributeBool(true);
    a[CKA_PRIVATE] = attributeBool(false);
    a[CKA_MODIFIABLE] = attributeBool(false);
    a[CKA_COPYABLE] = attributeBool(false);
    a[CKA_DESTROYABLE] = attributeBool(false);
    a[CKA_LABEL] = label;
    a[CKA_ID] = id;
}

}  // namespace

std::string attributeBool(bool value) {
    return std::string(1, static_cast<char>(value ? CK_TRUE : CK_FALSE));
}

std::string attributeUlong(CK_ULONG value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

TokenCertificatePtr describeCertificate(std::string_view der) {
    CertPtr parsed;
    try {
        parsed = OvikCertificate::create(std::string(der));
    } catch (const std::exception&) {
        return nullptr;  // not a certificate the program would take for the user's
    }
    if (!parsed->hasServicePolicy) {
        return nullptr;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x509) {
        return nullptr;
    }
    const EVP_PKEY* key = X509_get0_pubkey(x509.get());
    X509_PUBKEY* spki = X509_get_X509_PUBKEY(x509.get());
    const unsigned char* point = nullptr;
    int pointLength = 0;
    if (!key || !spki ||
        X509_PUBKEY_get0_param(nullptr, &point, &pointLength, nullptr, spki) != 1) {
        return nullptr;
    }

    auto cert = std::make_shared<TokenCertificate>();
    cert->thumbprint = platform::certificateThumbprint(der);
    cert->der = std::string(der);
    cert->keyBits = static_cast<std::size_t>(EVP_PKEY_get_bits(key));
    const std::string id = fromHex(cert->thumbprint);
    // The holder, the means the certificate was issued for, and the start of its thumbprint: a
    // renewed certificate, or the holder's other one, is told apart in a tool's list (NSS names
    // certificates "token:label", so no colon).
    const std::string label = parsed->displayName + " (" +
                              (parsed->servicePolicy == 2 ? "Walleto" : "eID") + ", " +
                              cert->thumbprint.substr(0, 8) + ")";
    const std::string subject = toDer(i2d_X509_NAME, X509_get_subject_name(x509.get()));
    const std::string start = ckDate(X509_get0_notBefore(x509.get()));
    const std::string end = ckDate(X509_get0_notAfter(x509.get()));

    Attributes& c = cert->objects[static_cast<int>(ObjectKind::Certificate)];
    common(c, CKO_CERTIFICATE, id, label);
    c[CKA_CERTIFICATE_TYPE] = attributeUlong(CKC_X_509);
    c[CKA_TRUSTED] = attributeBool(false);
    c[CKA_CERTIFICATE_CATEGORY] = attributeUlong(1);  // the token user's own
    c[CKA_CHECK_VALUE] = id.substr(0, 3);
    c[CKA_START_DATE] = start;
    c[CKA_END_DATE] = end;
    c[CKA_SUBJECT] = subject;
    c[CKA_ISSUER] = toDer(i2d_X509_NAME, X509_get_issuer_name(x509.get()));
    c[CKA_SERIAL_NUMBER] = toDer(i2d_ASN1_INTEGER, X509_get0_serialNumber(x509.get()));
    c[CKA_VALUE] = cert->der;
    c[CKA_URL] = "";
    c[CKA_HASH_OF_SUBJECT_PUBLIC_KEY] = "";
    c[CKA_HASH_OF_ISSUER_PUBLIC_KEY] = "";
    c[CKA_JAVA_MIDP_SECURITY_DOMAIN] = attributeUlong(0);
    c[CKA_NAME_HASH_ALGORITHM] = attributeUlong(CKM_SHA_1);

    Attributes& priv = cert->objects[static_cast<int>(ObjectKind::PrivateKey)];
    Attributes& pub = cert->objects[static_cast<int>(ObjectKind::PublicKey)];
    common(priv, CKO_PRIVATE_KEY, id, label);
    common(pub, CKO_PUBLIC_KEY, id, label);
    std::string allowed;
    for (const Mechanism& m : mechanisms()) {
        if ((m.key == KeyKind::Ec) == (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC)) {
            allowed += attributeUlong(m.type);
        }
    }
    for (Attributes* a : {&priv, &pub}) {
        (*a)[CKA_SUBJECT] = subject;
        (*a)[CKA_START_DATE] = start;
        (*a)[CKA_END_DATE] = end;
        (*a)[CKA_DERIVE] = attributeBool(false);
        (*a)[CKA_LOCAL] = attributeBool(false);
        (*a)[CKA_KEY_GEN_MECHANISM] = attributeUlong(CK_UNAVAILABLE_INFORMATION);
        (*a)[CKA_PUBLIC_KEY_INFO] = toDer(i2d_X509_PUBKEY, spki);
    }
    // The key lives at the service: it signs, and nothing of it can be read or moved.
    priv[CKA_SIGN] = attributeBool(true);
    priv[CKA_SIGN_RECOVER] = attributeBool(false);
    priv[CKA_DECRYPT] = attributeBool(false);
    priv[CKA_UNWRAP] = attributeBool(false);
    priv[CKA_SENSITIVE] = attributeBool(true);
    priv[CKA_ALWAYS_SENSITIVE] = attributeBool(true);
    priv[CKA_EXTRACTABLE] = attributeBool(false);
    priv[CKA_NEVER_EXTRACTABLE] = attributeBool(true);
    priv[CKA_WRAP_WITH_TRUSTED] = attributeBool(false);
    // Consent is asked by scrivo for every signature, outside the PKCS#11 login.
    priv[CKA_ALWAYS_AUTHENTICATE] = attributeBool(false);
    priv[CKA_ALLOWED_MECHANISMS] = allowed;
    pub[CKA_VERIFY] = attributeBool(true);
    pub[CKA_VERIFY_RECOVER] = attributeBool(false);
    pub[CKA_ENCRYPT] = attributeBool(false);
    pub[CKA_WRAP] = attributeBool(false);
    pub[CKA_TRUSTED] = attributeBool(false);

    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        char group[80] = {};
        if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof(group),
                                           nullptr) != 1) {
            return nullptr;
        }
        int nid = OBJ_sn2nid(group);
        if (nid == NID_undef) {
            nid = OBJ_txt2nid(group);
        }
        const std::string params = toDer(i2d_ASN1_OBJECT, OBJ_nid2obj(nid));
        if (nid == NID_undef || params.empty()) {
            return nullptr;
        }
        cert->key = KeyKind::Ec;
        cert->fieldBytes = (cert->keyBits + 7) / 8;
        cert->signatureBytes = 2 * cert->fieldBytes;
        for (Attributes* a : {&priv, &pub}) {
            (*a)[CKA_KEY_TYPE] = attributeUlong(CKK_EC);
            (*a)[CKA_EC_PARAMS] = params;
        }
        pub[CKA_EC_POINT] = octetString(std::string(reinterpret_cast<const char*>(point),
                                                    static_cast<std::size_t>(pointLength)));
    } else if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA) {
        const std::string modulus = bignumBytes(key, OSSL_PKEY_PARAM_RSA_N);
        const std::string exponent = bignumBytes(key, OSSL_PKEY_PARAM_RSA_E);
        if (modulus.empty() || exponent.empty()) {
            return nullptr;
        }
        cert->key = KeyKind::Rsa;
        cert->signatureBytes = modulus.size();
        for (Attributes* a : {&priv, &pub}) {
            (*a)[CKA_KEY_TYPE] = attributeUlong(CKK_RSA);
            (*a)[CKA_MODULUS] = modulus;
            (*a)[CKA_PUBLIC_EXPONENT] = exponent;
        }
        pub[CKA_MODULUS_BITS] = attributeUlong(cert->keyBits);
    } else {
        return nullptr;
    }
    return cert;
}

std::vector<TokenCertificatePtr> readStore() {
    std::vector<TokenCertificatePtr> found;
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::paths::certStoreDir(), ec)) {
        return found;
    }
    auto store = platform::CertificateStore::openUserStore();
    if (!store) {
        return found;
    }
    store->enumerate([&](const platform::StoredCertificate& entry) {
        if (entry.x509 && !entry.encoded.empty()) {
            if (auto cert = describeCertificate(entry.encoded)) {
                found.push_back(std::move(cert));
            }
        }
        return platform::StoreVisit::Continue;
    });
    return found;
}

}  // namespace ovik::pcsign::p11
