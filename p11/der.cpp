/*
 * Reads and writes the few DER structures the module needs, parsing through platform::DerReader
 * and writing through local helpers. parseDigestInfo unwraps a DigestInfo layer by layer, requires
 * each reader to be used up exactly, and matches the OID against the three supported hashes.
 * encodeDigestInfo builds the same structure from the inside out. ecdsaDerToRaw unwraps the two
 * INTEGERs of an ECDSA signature and, through unsignedInteger, left-pads each one to a fixed
 * width.
 */
#include "p11/der.h"

#include <array>
#include <cstdint>

#include "platform/der_reader.h"

namespace ovik::pcsign::p11 {
namespace {

using namespace platform::der;

// id-sha256, id-sha384, id-sha512 (2.16.840.1.101.3.4.2.1 / .2 / .3), content bytes.
constexpr std::array<unsigned char, 9> oidContent(unsigned char last) {
    return {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, last};
}

unsigned char oidLastByte(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::Sha256:
            return 0x01;
        case HashAlgorithm::Sha384:
            return 0x02;
        case HashAlgorithm::Sha512:
            return 0x03;
    }
    // Reached only for a value outside the three enumerators.
    return 0;
}

using Reader = platform::DerReader;

// Short form below 128; otherwise 0x81 or 0x82, followed by one or two big-endian length bytes.
// Example: 200 gives 81 C8, and 300 gives 82 01 2C. Contents must stay below 65536 bytes.
void appendLength(std::string& out, std::size_t length) {
    if (length < 0x80) {
        out += static_cast<char>(length);
    } else if (length < 0x100) {
        out += static_cast<char>(0x81);
        out += static_cast<char>(length);
    } else {
        out += static_cast<char>(0x82);
        out += static_cast<char>(length >> 8);
        out += static_cast<char>(length & 0xff);
    }
}

// An element's length is known only once its contents are complete, which is why the encoder
// builds from the inside out.
void appendElement(std::string& out, unsigned char tag, std::string_view contents) {
    out += static_cast<char>(tag);
    appendLength(out, contents.size());
    out.append(contents);
}

}  // namespace

std::optional<std::string_view> unsignedInteger(std::string_view contents) {
    // A set top bit on the first byte means negative in two's complement.
    if (contents.empty() || (static_cast<unsigned char>(contents[0]) & 0x80)) {
        return std::nullopt;  // empty, or negative
    }
    // Example: 00 80 gives the single byte 80; 00 7F is refused as padded; a lone 00 is kept as
    // zero.
    if (contents.size() > 1 && contents[0] == 0) {
        if (!(static_cast<unsigned char>(contents[1]) & 0x80)) {
            return std::nullopt;  // a zero byte that is not needed for the sign
        }
        contents.remove_prefix(1);
    }
    return contents;
}

std::size_t digestLength(HashAlgorithm algorithm) {
    switch (algorithm) {
        case HashAlgorithm::Sha256:
            return 32;
        case HashAlgorithm::Sha384:
            return 48;
        case HashAlgorithm::Sha512:
            return 64;
    }
    // Reached only for a value outside the three enumerators.
    return 0;
}

std::optional<HashAlgorithm> hashForDigestLength(std::size_t length) {
    switch (length) {
        case 32:
            return HashAlgorithm::Sha256;
        case 48:
            return HashAlgorithm::Sha384;
        case 64:
            return HashAlgorithm::Sha512;
        default:
            return std::nullopt;
    }
}

std::optional<DigestInfo> parseDigestInfo(std::string_view der) {
    Reader outer(der);
    // The whole input must be one SEQUENCE with nothing after it.
    auto info = outer.take(kSequence);
    if (!info || !outer.empty()) {
        return std::nullopt;
    }
    Reader fields(*info);
    auto algorithmId = fields.take(kSequence);
    // Each take runs only if the previous one succeeded, so a missing element yields none.
    auto digest = algorithmId ? fields.take(kOctetString) : std::nullopt;
    if (!digest || !fields.empty()) {
        return std::nullopt;
    }
    Reader algorithm(*algorithmId);
    auto oid = algorithm.take(kOid);
    auto parameters = oid ? algorithm.take(kNull) : std::nullopt;
    // Parameters must be an explicit NULL with no contents. An identifier without it, or with
    // extra elements, is refused.
    if (!parameters || !parameters->empty() || !algorithm.empty()) {
        return std::nullopt;
    }
    for (HashAlgorithm candidate :
         {HashAlgorithm::Sha256, HashAlgorithm::Sha384, HashAlgorithm::Sha512}) {
        const auto expected = oidContent(oidLastByte(candidate));
        if (*oid ==
            std::string_view(reinterpret_cast<const char*>(expected.data()), expected.size())) {
            // A known OID with the wrong digest size, for example SHA-256 with a 48-byte digest,
            // is refused rather than matched to another hash.
            if (digest->size() != digestLength(candidate)) {
                return std::nullopt;
            }
            return DigestInfo{candidate, std::string(*digest)};
        }
    }
    return std::nullopt;
}

std::string encodeDigestInfo(HashAlgorithm algorithm, std::string_view digest) {
    const auto oid = oidContent(oidLastByte(algorithm));
    std::string algorithmId;
    // For SHA-256: the OID element (11 bytes) and NULL (2) make a 13-byte identifier. Wrapped,
    // that is 15 bytes, and with the 34-byte OCTET STRING the fields total 49 bytes and the whole
    // encoding 51.
    appendElement(algorithmId, kOid,
                  std::string_view(reinterpret_cast<const char*>(oid.data()), oid.size()));
    appendElement(algorithmId, kNull, {});
    std::string fields;
    appendElement(fields, kSequence, algorithmId);
    appendElement(fields, kOctetString, digest);
    std::string out;
    appendElement(out, kSequence, fields);
    return out;
}

std::optional<std::string> ecdsaDerToRaw(std::string_view der, std::size_t fieldBytes) {
    Reader outer(der);
    auto value = outer.take(kSequence);
    // A fieldBytes of zero could hold no integer, so it is refused up front.
    if (!value || !outer.empty() || fieldBytes == 0) {
        return std::nullopt;
    }
    Reader fields(*value);
    auto r = fields.take(kInteger);
    auto s = r ? fields.take(kInteger) : std::nullopt;
    if (!s || !fields.empty()) {
        return std::nullopt;
    }
    std::string raw;
    // r then s. A magnitude of 31 bytes with fieldBytes 32 gets one leading zero byte, and one of
    // 33 bytes is refused, so the result is always twice fieldBytes long.
    for (auto integer : {*r, *s}) {
        auto magnitude = unsignedInteger(integer);
        if (!magnitude || magnitude->size() > fieldBytes) {
            return std::nullopt;
        }
        raw.append(fieldBytes - magnitude->size(), '\0');
        raw.append(*magnitude);
    }
    return raw;
}

}  // namespace ovik::pcsign::p11
