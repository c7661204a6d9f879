#pragma once
// What ovik_retrieve_sign_cert returns. The broker, and any signing tool that calls it, tell
// "scrivo is not there" from every answer scrivo gives; 3 means only the first, so a reply's
// INTERNAL_ERROR (code 3) needs a value of its own.
//
//   outcome                                                     value
//   scrivo could not be reached (nothing was sent)              3
//   reply OK                                                    0
//   reply CANCELLED                                             1
//   reply BUSY, or the pipe served other clients all the while  2
//   reply CONNECTIVITY_ERROR ... JSON_PARSE_ERROR (4 ... 12)    the code (4 ... 12)
//   reply INTERNAL_ERROR (3)                                    13
//   reply with a code outside this list                         14
//   request sent, connection ended without a readable reply     15
#include "client/scrivo_client.h"

namespace ovik::pcsign::client {

inline constexpr int kReturnUnreachable = 3;
inline constexpr int kReturnInternalError = 13;
inline constexpr int kReturnUnknownCode = 14;
inline constexpr int kReturnNoReply = 15;

int returnValue(const Result& result);

}  // namespace ovik::pcsign::client
