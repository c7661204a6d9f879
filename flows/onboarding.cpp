#include "flows/onboarding.h"

#include "core/errors.h"
#include "core/translate.h"

namespace ovik::pcsign {

// This build has no account-creation wizard yet: a user without an account is told so plainly,
// and the request ends as failed instead of going on without a certificate.
SessionPtr runOnboarding(FlowContext&, Means, const CertPtr&, const SessionPtr&,
                         const std::string&) {
    throw InternalErrorException(
        tr("You don't have a user account yet, and this version of scrivo cannot create one."));
}

}  // namespace ovik::pcsign
