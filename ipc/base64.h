#pragma once
// Standard-alphabet Base64, the one codec of the whole program.
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovik::pcsign {

// With "=" padding.
std::string base64Encode(std::string_view bytes);
// Strict: groups of four alphabet characters, the last group possibly ending in one or two "="
// and nothing after it. ASCII white space (space, tab, CR, LF) is skipped, so line-wrapped text
// decodes whole. Anything else (a stray character, missing or misplaced padding) throws
// std::invalid_argument: text that is not Base64 has no bytes, and guessing some would hand on
// garbage as if it were a signature, a hash or a certificate.
std::string base64Decode(std::string_view text);

}  // namespace ovik::pcsign
