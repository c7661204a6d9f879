// The DER the PKCS#11 module reads: a DigestInfo from any program that loads it (CKM_RSA_PKCS),
// and the ECDSA signature in scrivo's answer. The first byte picks the reader (and the field
// size); what is accepted must be exactly the canonical encoding of what was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "p11/der.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovik::pcsign::p11;
    if (size == 0) {
        return 0;
    }
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (data[0] & 1) {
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
