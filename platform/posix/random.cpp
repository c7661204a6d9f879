/*
 * Fills buffers from the kernel's random source with getrandom, and draws 32-bit values from it.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace ovik::pcsign::platform {

void secureRandomBytes(void* buffer, std::size_t length) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped;
        // a signal is retried.
        ssize_t n = getrandom(out, length, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        out += n;
        length -= static_cast<std::size_t>(n);
    }
}

std::uint32_t secureRandom32() {
    std::uint32_t v = 0;
    secureRandomBytes(&v, sizeof v);
    return v;
}

}  // namespace ovik::pcsign::platform
