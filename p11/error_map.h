#pragma once
// How scrivo's answer to a signing request becomes a PKCS#11 return value.
#include <p11-kit/pkcs11.h>

#include "code.pb.h"

namespace ovik::pcsign::p11 {

// reached false: scrivo is not running (or closed the pipe without answering).
CK_RV signOutcome(bool reached, Code code);

}  // namespace ovik::pcsign::p11
