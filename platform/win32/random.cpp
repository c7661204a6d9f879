/*
 * Fills buffers from the system's preferred random generator and throws std::system_error on any
 * failure.
 */
#include "platform/random.h"

#include <windows.h>
// (needs windows.h above)
#include <bcrypt.h>

#include <algorithm>
#include <system_error>

namespace ovik::pcsign::platform {

void secureRandomBytes(void* buffer, std::size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // BCryptGenRandom takes a ULONG length, so requests go in chunks of at most 2^30 bytes; 3
        // GiB takes three calls.
        ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(length, 1u << 30));
        NTSTATUS status = ::BCryptGenRandom(nullptr, out, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (status != 0) {
            throw std::system_error(static_cast<int>(status), std::system_category(),
                                    "BCryptGenRandom");
        }
        out += chunk;
        length -= chunk;
    }
}

std::uint32_t secureRandom32() {
    std::uint32_t v = 0;
    secureRandomBytes(&v, sizeof v);
    return v;
}

}  // namespace ovik::pcsign::platform
