/*
 * Turns a DER certificate, or the separately encoded parts of one, into an OvikCertificate:
 * validity as UTC seconds, display and full names, the subject serialNumber, the issuer CN, and
 * whether a short-lived certificate carries one of the listed service policies. Both factories
 * gather pointers into a Parts record and run readHolder before readPolicies, since the policy
 * check reads the validity that readHolder stores. create also reads the public key and keeps the
 * chain and signature limit; createKeyUnread decodes each part with decodePart and leaves the key
 * untouched. Any parse failure throws InternalErrorException through fail.
 */
#include "card/ovik_certificate.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <ctime>

#include "core/errors.h"

namespace ovik::pcsign {
namespace {

// Frees the whole parsed certificate, so every pointer taken from it with a get0 or get_ accessor
// dies with it.
struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct PolicyDeleter {
    void operator()(CERTIFICATEPOLICIES* p) const { CERTIFICATEPOLICIES_free(p); }
};

// Compared with notAfter - notBefore in seconds: a span of exactly 604800 already disqualifies,
// and only shorter spans are checked for service policies.
constexpr std::int64_t kServicePolicyMaxValidity = 604800;  // seven days

struct PolicyId {
    const char* oid;
    std::int32_t servicePolicy;
};
// Matched as exact text against OBJ_obj2txt's dotted numeric output; the first two entries map to
// servicePolicy 1, the last two to 2.
constexpr std::array<PolicyId, 4> kServicePolicies{{
    {"2.16.901.13.6.5.1.1000", 1},
    {"2.999.2.16.901.13.6.5.1.1000", 1},
    {"2.16.901.13.6.5.2.1000", 2},
    {"2.999.2.16.901.13.6.5.2.1000", 2},
}};

[[noreturn]] void fail(const char* text) {
    throw InternalErrorException(text);
}

// Seconds since 1970 UTC. (Going through the local-time conversion would shift every comparison
// with the current time by the UTC offset.)
bool toUnixTime(const ASN1_TIME* t, std::int64_t& out) {
    // A null time, as when createKeyUnread could not decode a validity part, reports failure here
    // and so makes readHolder throw.
    if (!t) {
        return false;
    }
    std::tm tm{};
    if (ASN1_TIME_to_tm(t, &tm) != 1) {
        return false;
    }
#ifdef _WIN32
    out = static_cast<std::int64_t>(_mkgmtime(&tm));  // the C runtime's name for timegm
#else
    out = static_cast<std::int64_t>(timegm(&tm));
#endif
    return true;
}

// A name attribute as the certificate holds it, cut at 255 bytes and at the first zero byte.
std::string nameEntry(X509_NAME* name, int nid) {
    // 256 bytes leave room for 255 characters plus the terminator.
    std::array<char, 256> buf{};
    int len = X509_NAME_get_text_by_NID(name, nid, buf.data(), static_cast<int>(buf.size()));
    // A missing attribute gives -1 and so an empty string, which callers treat as absent.
    if (len <= 0) {
        return {};
    }
    return std::string(buf.data());
}

// Checks UTF-8 structure by lead byte: 0x00-0x7F alone, 0xC2-0xDF with one continuation byte,
// 0xE0-0xEF with two, 0xF0-0xF4 with three; any other lead byte (0x80-0xC1, 0xF5-0xFF) fails.
bool isUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // Fails when the string ends inside a sequence: at i = 2 of a 3-byte string a two-byte
        // lead has only 1 byte left, and 1 <= 1 rejects it.
        if (s.size() - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        i += extra + 1;
    }
    return true;
}

// Names are shown as text: bytes that are not UTF-8 are taken in the Windows Western code page's
// ISO 8859-1 subset, so a display name never carries invalid UTF-8 into pipe messages or dialogs.
std::string displayText(const std::string& bytes) {
    // All or nothing: one invalid sequence makes the whole string be re-read byte by byte as
    // Latin-1, even its parts that were valid UTF-8.
    if (isUtf8(bytes)) {
        return bytes;
    }
    std::string out;
    // Each byte becomes at most two, so doubling the size is enough room.
    out.reserve(bytes.size() * 2);
    for (char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // A byte 0x80-0xFF becomes its two-byte UTF-8 form: 0xE9 gives 0xC0|3 = 0xC3, then
            // 0x80|0x29 = 0xA9.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Strips ASCII whitespace at both ends; an empty or all-blank string is caught before begin is
// searched, so begin is never npos.
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\f\v";
    auto end = s.find_last_not_of(ws);
    if (end == std::string::npos) {
        return {};
    }
    auto begin = s.find_first_not_of(ws);
    return s.substr(begin, end - begin + 1);
}

// Removes each occurrence, scanning left to right and resuming at the point where the last one was
// cut.
std::string removeAll(std::string s, const std::string& what) {
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos)) {
        s.erase(pos, what.size());
    }
    return s;
}

std::string asString(ByteView v) {
    return std::string(v.begin(), v.end());
}

// A view into s's own buffer, valid only while s lives unchanged; create's string overload uses it
// just for the length of the call.
ByteView asBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// What the rules below read of a certificate, however it was parsed.
struct Parts {
    // Borrowed pointers owned by the X509 in create or by the decoded parts in createKeyUnread;
    // they must stay alive while readHolder and readPolicies run.
    const ASN1_TIME* notBefore;
    const ASN1_TIME* notAfter;
    X509_NAME* subject;
    X509_NAME* issuer;
    const STACK_OF(X509_EXTENSION) * extensions;
};

// The validity and the names: the holder the program shows and tells apart.
void readHolder(OvikCertificate& cert, const Parts& parts) {
    if (!toUnixTime(parts.notBefore, cert.notBefore) ||
        !toUnixTime(parts.notAfter, cert.notAfter)) {
        fail("Error parsing the X509 certificate");
    }

    X509_NAME* subject = parts.subject;
    // A null subject gives an empty CN and so the throw below, which the later lookups on subject
    // rely on.
    std::string cn = subject ? nameEntry(subject, NID_commonName) : std::string();
    if (cn.empty()) {
        fail("Error parsing the X509 certificate's subject CN");
    }
    // A CN such as "Name (Authentication)" is shown as "Name".
    cert.displayName = trim(removeAll(displayText(cn), "(Authentication)"));

    std::string given = displayText(nameEntry(subject, NID_givenName));
    std::string surname = displayText(nameEntry(subject, NID_surname));
    // The joined form needs both given name and surname; with either missing, fullName falls back
    // to the cleaned CN.
    cert.fullName = (!given.empty() && !surname.empty()) ? given + " " + surname : cert.displayName;

    // Kept as raw bytes without displayText, since isSame compares it exactly.
    cert.nationalNumber = nameEntry(subject, NID_serialNumber);
    if (cert.nationalNumber.empty()) {
        fail("Error parsing the X509 certificate's subject serialNumber");
    }

    X509_NAME* issuer = parts.issuer;
    cert.issuerName = issuer ? displayText(nameEntry(issuer, NID_commonName)) : std::string();
    if (cert.issuerName.empty()) {
        fail("Error parsing the X509 certificate's issuer CN");
    }
}

// A service policy counts on the service's short-lived certificates only.
void readPolicies(OvikCertificate& cert, const Parts& parts) {
    // Example: notBefore 1000 and notAfter 605800 differ by 604800, which is not below the limit,
    // so no policy is read and servicePolicy stays 0.
    if (cert.notAfter - cert.notBefore >= kServicePolicyMaxValidity) {
        return;
    }
    std::unique_ptr<CERTIFICATEPOLICIES, PolicyDeleter> policies(static_cast<CERTIFICATEPOLICIES*>(
        X509V3_get_d2i(parts.extensions, NID_certificate_policies, nullptr, nullptr)));
    int count = policies ? sk_POLICYINFO_num(policies.get()) : 0;
    // Stops at the first matching policy, so the earliest match in the certificate decides
    // servicePolicy.
    for (int i = 0; i < count && !cert.hasServicePolicy; ++i) {
        const POLICYINFO* info = sk_POLICYINFO_value(policies.get(), i);
        if (!info || !info->policyid) {
            continue;
        }
        std::array<char, 1024> oid{};
        // no_name = 1 asks for the dotted numeric form that the table holds.
        if (OBJ_obj2txt(oid.data(), static_cast<int>(oid.size()), info->policyid, 1) <= 0) {
            continue;
        }
        for (const auto& known : kServicePolicies) {
            if (std::string_view(oid.data()) == known.oid) {
                cert.hasServicePolicy = true;
                cert.servicePolicy = known.servicePolicy;
                break;
            }
        }
    }
}

// Frees the stack together with each extension in it.
void freeExtensions(STACK_OF(X509_EXTENSION) * extensions) {
    sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
}

// One part of a certificate through its d2i function; null unless the part's encoding is read
// whole.
template <class T, auto d2i, auto release>
auto decodePart(std::string_view encoding) {
    struct Free {
        void operator()(T* t) const { release(t); }
    };
    const auto* p = reinterpret_cast<const unsigned char*>(encoding.data());
    // d2i advances p past what it read; comparing p with the end rejects a part followed by extra
    // bytes, such as a 20-byte name in a 21-byte slice.
    std::unique_ptr<T, Free> part(d2i(nullptr, &p, static_cast<long>(encoding.size())));
    if (part && p != reinterpret_cast<const unsigned char*>(encoding.data()) + encoding.size()) {
        part.reset();
    }
    return part;
}

}  // namespace

CertPtr OvikCertificate::create(const std::string& der, std::uint32_t maxSignatures,
                                const std::string& subCaDer, const std::string& rootCaDer) {
    return create(asBytes(der), maxSignatures, asBytes(subCaDer), asBytes(rootCaDer));
}

CertPtr OvikCertificate::create(ByteView der, std::uint32_t maxSignatures, ByteView subCaDer,
                                ByteView rootCaDer) {
    if (der.empty()) {
        fail("Cannot parse empty certificate");
    }
    std::shared_ptr<OvikCertificate> cert(new OvikCertificate());

    const unsigned char* p = der.data();
    std::unique_ptr<X509, X509Deleter> x509(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!x509) {
        fail("Error parsing the X509 certificate");
    }
    const Parts parts{X509_get0_notBefore(x509.get()), X509_get0_notAfter(x509.get()),
                      X509_get_subject_name(x509.get()), X509_get_issuer_name(x509.get()),
                      X509_get0_extensions(x509.get())};
    readHolder(*cert, parts);

    EVP_PKEY* key = X509_get0_pubkey(x509.get());
    if (!key) {
        fail("Error extracting the X509 certificate's public key");
    }
    // Only EC keys get a size (256 bits gives 32, 384 gives 48); other key types keep -1.
    if (EVP_PKEY_get_base_id(key) == EVP_PKEY_EC) {
        cert->ecKeyBytes = EVP_PKEY_get_bits(key) / 8;
    }
    // Must follow readHolder, which stores the validity that readPolicies reads.
    readPolicies(*cert, parts);

    // The inputs are copied, so the certificate holds no pointer into the caller's buffers.
    cert->der = asString(der);
    cert->subCaDer = asString(subCaDer);
    cert->rootCaDer = asString(rootCaDer);
    // Policy 1 gives creationMeans 2, policy 2 gives 1, and no policy gives 0, overwriting the
    // field's default of 2.
    cert->creationMeans = cert->servicePolicy == 1 ? 2 : cert->servicePolicy == 2 ? 1 : 0;
    cert->maxSignatures = maxSignatures;
    return cert;
}

CertPtr OvikCertificate::createKeyUnread(std::string_view der, const CertificateLayout& layout) {
    std::shared_ptr<OvikCertificate> cert(new OvikCertificate());
    const auto notBefore = decodePart<ASN1_TIME, d2i_ASN1_TIME, ASN1_TIME_free>(layout.notBefore);
    const auto notAfter = decodePart<ASN1_TIME, d2i_ASN1_TIME, ASN1_TIME_free>(layout.notAfter);
    const auto subject = decodePart<X509_NAME, d2i_X509_NAME, X509_NAME_free>(layout.subject);
    const auto issuer = decodePart<X509_NAME, d2i_X509_NAME, X509_NAME_free>(layout.issuer);
    const auto extensions =
        decodePart<STACK_OF(X509_EXTENSION), d2i_X509_EXTENSIONS, freeExtensions>(
            layout.extensions);
    // Subject and issuer must decode; extensions may be absent (an empty slice) but not malformed.
    // Missing validity parts are caught later by readHolder.
    if (!subject || !issuer || (!layout.extensions.empty() && !extensions)) {
        fail("Error parsing the X509 certificate");
    }
    const Parts parts{notBefore.get(), notAfter.get(), subject.get(), issuer.get(),
                      extensions.get()};
    readHolder(*cert, parts);
    readPolicies(*cert, parts);
    // maxSignatures, subCaDer and rootCaDer keep their defaults here.
    cert->der = std::string(der);
    cert->creationMeans = cert->servicePolicy == 1 ? 2 : cert->servicePolicy == 2 ? 1 : 0;
    return cert;
}

// A null other is never the same; the integer comparison runs before the string ones.
bool OvikCertificate::isSame(const CertPtr& other) const {
    return other && notAfter == other->notAfter && nationalNumber == other->nationalNumber &&
           der == other->der;
}

std::string OvikCertificate::expiryText() const {
    // 0 is the field's default, as in a certificate never filled in.
    if (notAfter == 0) {
        return "N/A";
    }
    std::time_t t = static_cast<std::time_t>(notAfter);
    std::tm tm{};
    // Broken down in UTC, matching the timegm conversion used when reading.
    if (!gmtime_r(&t, &tm)) {
        return "N/A";
    }
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
    return std::string(buf, n);
}

}  // namespace ovik::pcsign
