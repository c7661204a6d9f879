#include "flows/deactivation.h"

#include <exception>

#include "backend/account_api.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/translate.h"

namespace ovik::pcsign {

void deactivateAccount(const std::string& sessionId, const std::string& nationalNumber,
                       const std::function<void(const std::string&)>& forgetLocally) {
    std::exception_ptr deletionFailure;
    try {
        deleteAccount(sessionId);
    } catch (const OvikException&) {
        deletionFailure = std::current_exception();
    }
    bool active = false;
    try {
        active = getAccountStatus(sessionId, Settings::get().getLanguage()).active;
    } catch (const OvikException& e) {
        if (deletionFailure) {
            std::rethrow_exception(deletionFailure);
        }
        // The service has deleted the account; keeping its certificates here would leave the
        // user with virtual cards of an account that no longer exists, and no way to remove them.
        logMessage(std::string("Account status check after the deletion failed: ") + e.what(),
                   Warning);
    }
    if (active) {
        if (deletionFailure) {
            std::rethrow_exception(deletionFailure);
        }
        throw InternalErrorException(tr("The account appears to remain active after deactivation"));
    }
    if (deletionFailure) {
        logMessage("The account was already gone; completing its local clean-up", Warning);
    }
    forgetLocally(nationalNumber);
    Settings::get().setAuthenticationSecurityLevel(AuthenticationSecurityLevel::High);
}

}  // namespace ovik::pcsign
