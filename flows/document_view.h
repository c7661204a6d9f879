#pragma once
// How a document of a signing request is shown: the text of its hash that the user compares
// with the one the wallet app shows.
#include <string>

#include "core/sign_hash_data.h"

namespace ovik::pcsign {

// The hash in Base64, as the wallet app shows it.
std::string documentFingerprint(const SignHashData& document);

}  // namespace ovik::pcsign
