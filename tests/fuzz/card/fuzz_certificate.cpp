// DER certificates as they arrive from a card, the remote service or the user's store.
#include <cstddef>
#include <cstdint>

#include "core/errors.h"
#include "card/ovik_certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovik::pcsign;
    try {
        auto cert = OvikCertificate::create(ByteView(data, size));
        // Every field must be usable once parsing succeeded.
        (void)cert->expiryText();
        (void)cert->isSame(cert);
    } catch (const InternalErrorException&) {
    }
    return 0;
}
