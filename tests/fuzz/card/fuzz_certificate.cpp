// DER certificates as they arrive from a card, the remote service or the user's store: read whole,
// and read by their layout without the key (as the PKCS#11 module lists the store).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "card/certificate_layout.h"
#include "card/ovik_certificate.h"
#include "core/errors.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace ovik::pcsign;
    try {
        auto cert = OvikCertificate::create(ByteView(data, size));
        // Every field must be usable once parsing succeeded.
        (void)cert->expiryText();
        (void)cert->isSame(cert);
    } catch (const InternalErrorException&) {
    }
    const std::string_view der(reinterpret_cast<const char*>(data), size);
    if (auto layout = readCertificateLayout(der)) {
        // Every part lies inside the input.
        for (std::string_view part :
             {layout->serialNumber, layout->issuer, layout->notBefore, layout->notAfter,
              layout->subject, layout->publicKeyInfo, layout->keyAlgorithm, layout->keyParameters,
              layout->publicKey, layout->extensions}) {
            if (!part.empty() &&
                (part.data() < der.data() || part.data() + part.size() > der.data() + der.size())) {
                std::abort();
            }
        }
        try {
            (void)OvikCertificate::createKeyUnread(der, *layout)->expiryText();
        } catch (const InternalErrorException&) {
        }
    }
    return 0;
}
