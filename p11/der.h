#pragma once
// The little DER this module reads from its callers and from the service's answers: a DigestInfo
// handed to CKM_RSA_PKCS, and an ECDSA signature turned into the r||s form PKCS#11 returns.
// Inputs come from any program that loads the module, so every reader here is strict: definite
// lengths in their shortest form, no trailing bytes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ovik::pcsign::p11 {

enum class HashAlgorithm { Sha256, Sha384, Sha512 };

// The digest's length in bytes (32, 48, 64).
std::size_t digestLength(HashAlgorithm algorithm);
// The hash a digest of this length stands for in a signing request; none for other lengths.
std::optional<HashAlgorithm> hashForDigestLength(std::size_t length);

struct DigestInfo {
    HashAlgorithm algorithm;
    std::string digest;
};

// Reads DigestInfo ::= SEQUENCE { SEQUENCE { OID, NULL }, OCTET STRING } for SHA-256, SHA-384 or
// SHA-512. Returns none for anything else: another algorithm (the service signs these three
// only), a digest of the wrong length, absent parameters or any encoding other than the one
// PKCS #1 writes. The signature the service returns is made over exactly that encoding, so
// accepting a variant would hand back a signature over bytes the caller did not give.
std::optional<DigestInfo> parseDigestInfo(std::string_view der);

// The DigestInfo encoding of a digest, as PKCS #1 v1.5 writes it.
std::string encodeDigestInfo(HashAlgorithm algorithm, std::string_view digest);

// The magnitude of a non-negative INTEGER given by its contents in their minimal encoding (without
// the zero byte that keeps it positive); none for a negative, empty or padded one.
std::optional<std::string_view> unsignedInteger(std::string_view contents);

// ECDSA-Sig-Value ::= SEQUENCE { r INTEGER, s INTEGER } to r||s, each left-padded to fieldBytes.
// None when the encoding is not that, an integer is negative, or does not fit fieldBytes.
std::optional<std::string> ecdsaDerToRaw(std::string_view der, std::size_t fieldBytes);

}  // namespace ovik::pcsign::p11
