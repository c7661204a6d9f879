#include "flows/wizard_steps.h"

#include <utility>

#include "backend/account_api.h"
#include "backend/auth_api.h"
#include "config/settings.h"
#include "core/errors.h"
#include "vcard/cert_cache.h"

namespace ovik::pcsign {
namespace {

// Runs the call and turns what it threw into the step's failure.
template <class T, class Call>
StepOutcome<T> outcomeOf(CertCache& cache, Call&& call) noexcept {
    StepOutcome<T> outcome;
    try {
        outcome.value = call();
    } catch (const OvikException&) {
        outcome.failure.error = std::current_exception();
        outcome.failure.endsWizard = forgetSessionsAfter(cache, outcome.failure.error);
    } catch (const std::exception& e) {
        outcome.failure.text = e.what();
    } catch (...) {
        outcome.failure.text.clear();
    }
    return outcome;
}

}  // namespace

bool forgetSessionsAfter(CertCache& cache, const std::exception_ptr& failure) {
    if (!failure) {
        return false;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const OvikException& e) {
        // The service lost track of the user: no cached session can be trusted any more.
        if (e.code() == SERVER_ERROR) {
            cache.clear();
            return true;
        }
    } catch (...) {
        // Only the program's own exceptions carry a code.
    }
    return false;
}

bool forgetSessionsAfter(const std::exception_ptr& failure) {
    return forgetSessionsAfter(CertCache::instance(), failure);
}

WizardSteps wizardSteps(CertCache& cache, std::shared_ptr<const AuthSession> session) {
    WizardSteps steps;
    steps.accountStatus = [&cache, session] {
        return outcomeOf<AccountStatus>(cache, [&] {
            return getAccountStatus(session->sessionId(), Settings::get().getLanguage());
        });
    };
    steps.agreement = [&cache, session] {
        return outcomeOf<std::string>(cache, [&] {
            return getAgreementFile(session->sessionId(), Settings::get().getLanguageIndex());
        });
    };
    return steps;
}

}  // namespace ovik::pcsign
