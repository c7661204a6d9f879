#pragma once
// Pieces of the PKCS#11 manager that need no module: the RSA DigestInfo, the ECDSA r||s to DER
// conversion and the mapping of module return values to the error model.
#include <p11-kit/pkcs11.h>

#include <cstdint>
#include <string>

#include "card/ovik_certificate.h"

namespace ovik::pcsign::pkcs11 {

// The PKCS#1 DigestInfo of a SHA-1/256/384/512 hash chosen by its length; empty (and logged) for
// any other length.
std::string makeDigestInfo(ByteView hash);

// DER ECDSA-Sig-Value of a raw r||s signature; empty for an empty or odd-length input.
std::string ecdsaRawToDer(ByteView raw);

// Attempts left as the card's ISO 7816 status word tells them: 0x63Cx gives x, 0x6983 (blocked)
// gives 0, anything else -1 (unknown).
std::int32_t remainingAttempts(unsigned long statusWord);

// Turns a module return value into the error model's exception. With a function list and a
// session, a wrong PIN also reports the attempts left from C_GetSessionInfo.
[[noreturn]] void throw_pkcs11_error(CK_RV rv, const std::string& message, std::int32_t code,
                                     CK_FUNCTION_LIST* functionList = nullptr,
                                     CK_SESSION_HANDLE session = 0);

// A module return value as every log line writes it (platform::formatErrorCode).
std::string hex(unsigned long value);

}  // namespace ovik::pcsign::pkcs11
