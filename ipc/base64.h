#pragma once
// Standard-alphabet Base64, the one codec of the whole program.
#include <stdexcept>
#include <string>
#include <string_view>

namespace ovik::pcsign {

// With "=" padding.
std::string base64Encode(std::string_view bytes);
// Lenient, as the pipe protocol and the service define it for their peers: reads up to the end,
// the first "=" or the first character outside the alphabet, and decodes what it has read. ASCII
// white space (space, tab, CR, LF) is skipped, so line-wrapped text decodes whole. Never fails.
std::string base64Decode(std::string_view text);
// Strict, for what is handed on as a result (signatures, certificate lists): groups of four
// alphabet characters, the last group possibly ending in one or two "=" and nothing after it;
// white space as above. Anything else throws std::invalid_argument: a prefix of a garbled
// signature must never pass for the signature.
std::string base64DecodeStrict(std::string_view text);

}  // namespace ovik::pcsign
