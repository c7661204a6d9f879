/*
 * Turns a certificate's DER into what the PKCS#11 token shows of it, and lists the user's store
 * that way. describeCertificate reads the certificate's layout once, keeps it only if
 * OvikCertificate finds a service policy and readPublicKey accepts the key, then fills three
 * attribute maps (certificate, private key, public key). All three share one CKA_ID (the raw
 * thumbprint bytes), one label and the validity dates. readStore visits every stored certificate
 * and keeps each one describeCertificate accepts, in store order.
 */
#include "p11/token.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "card/certificate_layout.h"
#include "card/ovik_certificate.h"
#include "p11/public_key.h"
#include "platform/cert_store.h"
#include "platform/paths.h"

namespace ovik::pcsign::p11 {
namespace {

// CK_DATE: "YYYYMMDD" without terminator, of a time in seconds since 1970 UTC.
std::string ckDate(std::int64_t seconds) {
    const auto time = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // A time gmtime_r cannot convert gives an empty date rather than a wrong one.
    if (!gmtime_r(&time, &tm)) {
        return {};
    }
    // Years beyond 9999 do not fit CK_DATE.
    if (tm.tm_year + 1900 > 9999) {
        return {};
    }
    char text[40];
    // For seconds = 0 this prints "19700101". Taking eight bytes drops the terminator that CK_DATE
    // does not have.
    std::snprintf(text, sizeof(text), "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return std::string(text, 8);
}

// Turns hexadecimal pairs into bytes: a 40-digit SHA-1 thumbprint gives 20 bytes. An odd last
// digit is ignored, and an empty thumbprint gives an empty id.
std::string fromHex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// Wraps the point in a DER OCTET STRING, as CKA_EC_POINT wants it. A 65-byte P-256 point gets the
// header 04 41. A 133-byte uncompressed P-521 point needs the long form, 04 81 85.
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
    // A CK_BBOOL is one byte.
    return std::string(1, static_cast<char>(value ? CK_TRUE : CK_FALSE));
}

std::string attributeUlong(CK_ULONG value) {
    // The value's own bytes in host order and size, the layout a PKCS#11 caller reads a CK_ULONG
    // in.
    return std::string(reinterpret_cast<const char*>(&value), sizeof(value));
}

TokenCertificatePtr describeCertificate(std::string_view der) {
    // One reading of the certificate's bytes serves all: the program's rules for whose it is, and
    // every attribute, the key's too, taken from the bytes themselves.
    const std::optional<CertificateLayout> layout = readCertificateLayout(der);
    // The checks run from cheapest to dearest, and any failure drops the certificate from the
    // token.
    if (!layout) {
        return nullptr;
    }
    CertPtr parsed;
    try {
        // The key is left unread here, since readPublicKey below reads it from the same layout.
        parsed = OvikCertificate::createKeyUnread(der, *layout);
    } catch (const std::exception&) {
        return nullptr;  // not a certificate the program would take for the user's
    }
    // Only certificates carrying one of the service's policies become token entries.
    if (!parsed->hasServicePolicy) {
        return nullptr;
    }
    const std::optional<PublicKey> key =
        readPublicKey(layout->keyAlgorithm, layout->keyParameters, layout->publicKey);
    if (!key) {
        return nullptr;
    }

    auto cert = std::make_shared<TokenCertificate>();
    cert->thumbprint = platform::certificateThumbprint(der);
    cert->der = std::string(der);
    cert->key = key->kind;
    cert->keyBits = key->bits;
    // The id is the binary form of the thumbprint, so the certificate and its two keys match by
    // CKA_ID.
    const std::string id = fromHex(cert->thumbprint);
    // The holder, the means the certificate was issued for, and the start of its thumbprint: a
    // renewed certificate, or the holder's other one, is told apart in a tool's list (NSS names
    // certificates "token:label", so no colon).
    const std::string label = parsed->displayName + " (" +
                              (parsed->servicePolicy == 2 ? "Walleto" : "eID") + ", " +
                              cert->thumbprint.substr(0, 8) + ")";
    const std::string subject(layout->subject);
    const std::string start = ckDate(parsed->notBefore);
    const std::string end = ckDate(parsed->notAfter);

    // objects is indexed by ObjectKind, the order TokenCertificate::attributes reads it in.
    Attributes& c = cert->objects[static_cast<int>(ObjectKind::Certificate)];
    common(c, CKO_CERTIFICATE, id, label);
    c[CKA_CERTIFICATE_TYPE] = attributeUlong(CKC_X_509);
    c[CKA_TRUSTED] = attributeBool(false);
    c[CKA_CERTIFICATE_CATEGORY] = attributeUlong(1);  // the token user's own
    // The certificate check value is the first three bytes of the SHA-1 of its value, which is the
    // thumbprint.
    c[CKA_CHECK_VALUE] = id.substr(0, 3);
    c[CKA_START_DATE] = start;
    c[CKA_END_DATE] = end;
    c[CKA_SUBJECT] = subject;
    c[CKA_ISSUER] = std::string(layout->issuer);
    c[CKA_SERIAL_NUMBER] = std::string(layout->serialNumber);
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
    // A concatenation of CK_ULONG mechanism types, one per mechanism whose key kind matches this
    // key.
    for (const Mechanism& m : mechanisms()) {
        if (m.key == key->kind) {
            allowed += attributeUlong(m.type);
        }
    }
    // Both keys describe the same certificate, so they carry the same subject, dates and
    // SubjectPublicKeyInfo.
    for (Attributes* a : {&priv, &pub}) {
        (*a)[CKA_SUBJECT] = subject;
        (*a)[CKA_START_DATE] = start;
        (*a)[CKA_END_DATE] = end;
        (*a)[CKA_DERIVE] = attributeBool(false);
        (*a)[CKA_LOCAL] = attributeBool(false);
        (*a)[CKA_KEY_GEN_MECHANISM] = attributeUlong(CK_UNAVAILABLE_INFORMATION);
        (*a)[CKA_PUBLIC_KEY_INFO] = std::string(layout->publicKeyInfo);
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

    if (key->kind == KeyKind::Ec) {
        // The signature is r followed by s, each padded to the field size. P-256 gives 32 and 64
        // bytes; P-521 gives 66 and 132.
        cert->fieldBytes = (cert->keyBits + 7) / 8;
        cert->signatureBytes = 2 * cert->fieldBytes;
        for (Attributes* a : {&priv, &pub}) {
            (*a)[CKA_KEY_TYPE] = attributeUlong(CKK_EC);
            (*a)[CKA_EC_PARAMS] = key->ecParameters;
        }
        pub[CKA_EC_POINT] = octetString(key->ecPoint);
    } else {
        // The modulus has no leading zero bytes, so a 2048-bit key gives 256-byte signatures.
        cert->signatureBytes = key->modulus.size();
        for (Attributes* a : {&priv, &pub}) {
            (*a)[CKA_KEY_TYPE] = attributeUlong(CKK_RSA);
            (*a)[CKA_MODULUS] = key->modulus;
            (*a)[CKA_PUBLIC_EXPONENT] = key->publicExponent;
        }
        pub[CKA_MODULUS_BITS] = attributeUlong(cert->keyBits);
    }
    return cert;
}

std::vector<TokenCertificatePtr> readStore() {
    std::vector<TokenCertificatePtr> found;
    std::error_code ec;
    // An absent folder is checked first because openUserStore would create it, and listing must
    // not.
    if (!std::filesystem::is_directory(platform::paths::certStoreDir(), ec)) {
        return found;
    }
    auto store = platform::CertificateStore::openUserStore();
    if (!store) {
        return found;
    }
    store->enumerate([&](const platform::StoredCertificate& entry) {
        // Entries that are not X.509 or have no bytes are skipped. Continue is always returned so
        // that every entry is visited.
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
