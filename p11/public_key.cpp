#include "p11/public_key.h"

#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/objects.h>

#include <memory>

#include "p11/der.h"
#include "platform/der_reader.h"

namespace ovik::pcsign::p11 {
namespace {

using namespace platform::der;

// id-ecPublicKey (1.2.840.10045.2.1) and rsaEncryption (1.2.840.113549.1.1.1), contents.
constexpr std::string_view kEcPublicKey("\x2a\x86\x48\xce\x3d\x02\x01", 7);
constexpr std::string_view kRsaEncryption("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9);

// The curves the service issues keys on, by their OBJECT IDENTIFIER encoding: known here without
// building the curve, which costs more than the rest of a certificate's listing.
struct NamedCurve {
    std::string_view oid;
    std::size_t bits;
};
constexpr NamedCurve kServiceCurves[] = {
    {std::string_view("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10), 256},  // P-256
    {std::string_view("\x06\x05\x2b\x81\x04\x00\x22", 7), 384},               // P-384
    {std::string_view("\x06\x05\x2b\x81\x04\x00\x23", 7), 521},               // P-521
};

// The size in bits of the named curve whose OBJECT IDENTIFIER encoding this is; 0 when OpenSSL
// knows no such curve.
std::size_t curveBits(std::string_view encoding) {
    for (const NamedCurve& curve : kServiceCurves) {
        if (curve.oid == encoding) {
            return curve.bits;
        }
    }
    const auto* p = reinterpret_cast<const unsigned char*>(encoding.data());
    std::unique_ptr<ASN1_OBJECT, decltype(&ASN1_OBJECT_free)> oid(
        d2i_ASN1_OBJECT(nullptr, &p, static_cast<long>(encoding.size())), ASN1_OBJECT_free);
    const int nid = oid ? OBJ_obj2nid(oid.get()) : NID_undef;
    if (nid == NID_undef) {
        return 0;
    }
    std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)> group(EC_GROUP_new_by_curve_name(nid),
                                                              EC_GROUP_free);
    return group ? static_cast<std::size_t>(EC_GROUP_get_degree(group.get())) : 0;
}

std::optional<PublicKey> ecKey(std::string_view parameters, std::string_view point) {
    platform::DerReader curve(parameters);
    if (!curve.take(kOid) || !curve.empty()) {
        return std::nullopt;  // explicit curve parameters: no curve the service signs on
    }
    PublicKey key;
    key.kind = KeyKind::Ec;
    key.bits = curveBits(parameters);
    const std::size_t fieldBytes = (key.bits + 7) / 8;
    // An uncompressed point (0x04, x, y) or a compressed one (0x02 or 0x03, x).
    const bool wellFormed =
        !point.empty() &&
        ((point[0] == 0x04 && point.size() == 1 + 2 * fieldBytes) ||
         ((point[0] == 0x02 || point[0] == 0x03) && point.size() == 1 + fieldBytes));
    if (key.bits == 0 || !wellFormed) {
        return std::nullopt;
    }
    key.ecParameters = std::string(parameters);
    key.ecPoint = std::string(point);
    return key;
}

// RSAPublicKey ::= SEQUENCE { modulus INTEGER, publicExponent INTEGER }
std::optional<PublicKey> rsaKey(std::string_view parameters, std::string_view encoding) {
    // NULL parameters, or none.
    if (!parameters.empty()) {
        platform::DerReader null(parameters);
        auto contents = null.take(kNull);
        if (!contents || !contents->empty() || !null.empty()) {
            return std::nullopt;
        }
    }
    platform::DerReader outer(encoding);
    auto value = outer.take(kSequence);
    if (!value || !outer.empty()) {
        return std::nullopt;
    }
    platform::DerReader fields(*value);
    auto n = fields.take(kInteger);
    auto e = n ? fields.take(kInteger) : std::nullopt;
    auto modulus = e ? unsignedInteger(*n) : std::nullopt;
    auto exponent = modulus ? unsignedInteger(*e) : std::nullopt;
    if (!exponent || !fields.empty() || (*modulus)[0] == 0 || (*exponent)[0] == 0) {
        return std::nullopt;  // not the pair, or a zero
    }
    PublicKey key;
    key.kind = KeyKind::Rsa;
    std::size_t topBits = 0;
    for (auto top = static_cast<unsigned char>((*modulus)[0]); top; top >>= 1) {
        ++topBits;
    }
    key.bits = 8 * (modulus->size() - 1) + topBits;
    key.modulus = std::string(*modulus);
    key.publicExponent = std::string(*exponent);
    return key;
}

}  // namespace

std::optional<PublicKey> readPublicKey(std::string_view algorithm, std::string_view parameters,
                                       std::string_view key) {
    if (algorithm == kEcPublicKey) {
        return ecKey(parameters, key);
    }
    if (algorithm == kRsaEncryption) {
        return rsaKey(parameters, key);
    }
    return std::nullopt;
}

}  // namespace ovik::pcsign::p11
