/*
 * Walks a DER certificate with DerReader, checking each field's tag and order, and records views
 * of its parts in a CertificateLayout. readCertificateLayout checks the outer SEQUENCE, then
 * readToBeSigned walks the TBSCertificate fields and passes the SubjectPublicKeyInfo contents to
 * readKey. Each step gives up at the first mismatch, and a partly filled layout is then dropped.
 */
#include "card/certificate_layout.h"

#include "platform/der_reader.h"

namespace ovik::pcsign {
namespace {

using namespace platform::der;
constexpr unsigned char kVersion = 0xA0;          // [0] EXPLICIT
constexpr unsigned char kIssuerUniqueId = 0x81;   // [1] IMPLICIT, primitive
constexpr unsigned char kSubjectUniqueId = 0x82;  // [2] IMPLICIT, primitive
constexpr unsigned char kExtensions = 0xA3;       // [3] EXPLICIT

using platform::DerReader;

// Either time form is accepted. An unexpected tag is only peeked, so nothing is consumed.
std::optional<std::string_view> takeTime(DerReader& in) {
    const auto tag = in.peek();
    if (tag != kUtcTime && tag != kGeneralizedTime) {
        return std::nullopt;
    }
    auto time = in.takeElement(*tag);
    return time ? std::optional<std::string_view>(time->encoding) : std::nullopt;
}

// A BIT STRING's contents that are whole bytes: its bits, without the count of unused ones.
std::optional<std::string_view> wholeBytes(std::optional<std::string_view> bits) {
    // The first content byte counts the unused bits of the last byte, and only zero is accepted.
    // For example, 0x00 followed by 65 bytes yields those 65 bytes. Empty contents lack the count
    // byte and are rejected.
    if (!bits || bits->empty() || (*bits)[0] != 0) {
        return std::nullopt;
    }
    return bits->substr(1);
}

// At most one parameters element of any tag may follow the OID. When it is absent, keyParameters
// stays empty.
bool readKey(std::string_view info, CertificateLayout& out) {
    DerReader fields(info);
    auto algorithm = fields.take(kSequence);
    auto key = algorithm ? wholeBytes(fields.take(kBitString)) : std::nullopt;
    if (!key || !fields.empty()) {
        return false;
    }
    DerReader parts(*algorithm);
    auto oid = parts.take(kOid);
    if (!oid || oid->empty()) {
        return false;
    }
    if (auto tag = parts.peek()) {
        auto parameters = parts.takeElement(*tag);
        if (!parameters || !parts.empty()) {
            return false;
        }
        out.keyParameters = parameters->encoding;
    }
    out.keyAlgorithm = *oid;
    out.publicKey = *key;
    return true;
}

bool readToBeSigned(std::string_view tbs, CertificateLayout& out) {
    DerReader fields(tbs);
    // When present, the version wrapper must hold exactly one INTEGER. Its value is neither
    // checked nor kept.
    if (fields.peek() == kVersion) {
        auto version = fields.take(kVersion);
        DerReader number(version ? *version : std::string_view());
        if (!version || !number.take(kInteger) || !number.empty()) {
            return false;
        }
    }
    // Each take runs only if the one before it succeeded, so keyInfo being set proves that every
    // earlier field is set too.
    auto serial = fields.takeElement(kInteger);
    auto signature = serial ? fields.takeElement(kSequence) : std::nullopt;
    auto issuer = signature ? fields.takeElement(kSequence) : std::nullopt;
    auto validity = issuer ? fields.take(kSequence) : std::nullopt;
    auto subject = validity ? fields.takeElement(kSequence) : std::nullopt;
    auto keyInfo = subject ? fields.takeElement(kSequence) : std::nullopt;
    if (!keyInfo || serial->contents.empty()) {
        return false;
    }
    // Validity must hold exactly two times and nothing more.
    DerReader times(*validity);
    auto notBefore = takeTime(times);
    auto notAfter = notBefore ? takeTime(times) : std::nullopt;
    if (!notAfter || !times.empty() || !readKey(keyInfo->contents, out)) {
        return false;
    }
    // Unique IDs are skipped. A matching tag that fails to read rejects the certificate.
    for (unsigned char optional : {kIssuerUniqueId, kSubjectUniqueId}) {
        if (fields.peek() == optional && !fields.take(optional)) {
            return false;
        }
    }
    // The [3] wrapper must hold exactly one SEQUENCE, whose full encoding is kept.
    if (fields.peek() == kExtensions) {
        auto wrapped = fields.take(kExtensions);
        DerReader inner(wrapped ? *wrapped : std::string_view());
        auto extensions = inner.takeElement(kSequence);
        if (!extensions || !inner.empty()) {
            return false;
        }
        out.extensions = extensions->encoding;
    }
    // Any leftover, such as extensions placed before a unique ID, rejects the certificate.
    if (!fields.empty()) {
        return false;
    }
    // readKey has already written the key fields, so only these remain to be set.
    out.serialNumber = serial->encoding;
    out.issuer = issuer->encoding;
    out.notBefore = *notBefore;
    out.notAfter = *notAfter;
    out.subject = subject->encoding;
    out.publicKeyInfo = keyInfo->encoding;
    return true;
}

}  // namespace

std::optional<CertificateLayout> readCertificateLayout(std::string_view der) {
    DerReader whole(der);
    auto certificate = whole.take(kSequence);
    if (!certificate || !whole.empty()) {
        return std::nullopt;
    }
    DerReader parts(*certificate);
    auto tbs = parts.take(kSequence);
    auto algorithm = tbs ? parts.take(kSequence) : std::nullopt;
    auto signature = algorithm ? parts.take(kBitString) : std::nullopt;
    // The signature must be non-empty, but its value is not kept.
    if (!signature || signature->empty() || !parts.empty()) {
        return std::nullopt;
    }
    CertificateLayout layout;
    if (!readToBeSigned(*tbs, layout)) {
        return std::nullopt;
    }
    return layout;
}

}  // namespace ovik::pcsign
