/*
 * Renders a signing request's document hash as Base64 text.
 */
#include "flows/document_view.h"

#include "ipc/base64.h"

namespace ovik::pcsign {

std::string documentFingerprint(const SignHashData& document) {
    return base64Encode(document.hash);
}

}  // namespace ovik::pcsign
