// The DER the PKCS#11 module reads: a DigestInfo from any program that loads it (CKM_RSA_PKCS),
// the ECDSA signature in scrivo's answer, and the public key of a certificate in the user's store.
// The first byte picks the reader (and the field size); what is accepted must be exactly the
// canonical encoding of what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "p11/der.h"
#include "p11/public_key.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovik::pcsign::p11;
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] == 0xFF) {
        // An RSA key's bits, and the same bytes as the point of a P-256 key.
        constexpr std::string_view rsa("\x2a\x86\x48\x86\xf7\x0d\x01\x01\x01", 9);
        constexpr std::string_view ec("\x2a\x86\x48\xce\x3d\x02\x01", 7);
        constexpr std::string_view p256("\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07", 10);
        if (auto key = readPublicKey(rsa, std::string_view("\x05\x00", 2), input)) {
            if (key->modulus.empty() || key->modulus[0] == 0 || key->bits > 8 * input.size()) {
                std::abort();
            }
        }
        if (auto key = readPublicKey(ec, p256, input)) {
            if (key->bits != 256 || key->ecPoint != input) {
                std::abort();
            }
        }
    } else if (data[0] & 1) {
        if (auto info = parseDigestInfo(input)) {
            if (info->digest.size() != digestLength(info->algorithm) ||
                encodeDigestInfo(info->algorithm, info->digest) != input) {
                std::abort();
            }
        }
    } else {
        const std::size_t field = data[0] >> 1;
        if (auto raw = ecdsaDerToRaw(input, field)) {
            if (raw->size() != 2 * field) {
                std::abort();
            }
        }
    }
    return 0;
}
