#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/errors.h"
#include "ipc/sign_documents.h"

// Any text either decodes or fails with one of the two documented exceptions; nothing else escapes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        auto work = ovik::pcsign::parseJsonBulkSignRequest(text);
        (void)ovik::pcsign::signaturesDocument({work.certificate});
    } catch (const ovik::pcsign::ServerException&) {
    } catch (const ovik::pcsign::InternalErrorException&) {
    }
    return 0;
}
