#pragma once
// The service work of the wizard's first two steps over the flow's session. Each call runs on the
// step's worker and never throws: the step shows what it got, or how it failed. What a failure
// means for the cached sessions is decided here, not by the step.
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/account_status.h"

namespace ovik::pcsign {

class AuthSession;
class CertCache;

// How a step's service call failed: an exception of the program's family (kept whole for the
// error dialog), or the text of any other one. endsWizard: a server error, after which the
// wizard stops; every cached session and certificate is then already forgotten.
struct StepFailure {
    std::exception_ptr error;  // an OvikException
    std::string text;          // otherwise
    bool endsWizard = false;
};

// Exactly one of the two holds something.
template <class T>
struct StepOutcome {
    std::optional<T> value;
    StepFailure failure;
};

struct WizardSteps {
    // Step 1's "Confirm and continue": the account status.
    std::function<StepOutcome<AccountStatus>()> accountStatus;
    // Step 2's "Confirm and continue": the agreement PDF in the interface language.
    std::function<StepOutcome<std::string>()> agreement;
};

// The steps' calls with the session; a server error forgets everything in the cache.
WizardSteps wizardSteps(CertCache& cache, std::shared_ptr<const AuthSession> session);

// After a step failed with `failure`: true for a server error, which ends the wizard, and then
// every cached session and certificate is forgotten (with their virtual cards). The second form
// works on the process-wide cache.
bool forgetSessionsAfter(CertCache& cache, const std::exception_ptr& failure);
bool forgetSessionsAfter(const std::exception_ptr& failure);

}  // namespace ovik::pcsign
