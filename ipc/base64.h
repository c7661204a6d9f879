#pragma once
// Standard-alphabet Base64, the one codec of the whole program.
#include <string>
#include <string_view>

namespace ovik::pcsign {

// With "=" padding.
std::string base64Encode(std::string_view bytes);
// Lenient: reads up to the end, the first "=" or the first character outside the alphabet, and
// decodes what it has read. ASCII white space (space, tab, CR, LF) is skipped, so line-wrapped
// text decodes whole. Never fails; stray characters only shorten the result.
std::string base64Decode(std::string_view text);

}  // namespace ovik::pcsign
