#pragma once
// "Deactivate account and certificate" in the account dialog: the account is deleted on the
// service, then everything of the person is dropped here.
#include <functional>
#include <string>

namespace ovik::pcsign {

// Deletes the account of the session, then forgetLocally(nationalNumber) drops every cached
// certificate and session of the person (with their store entries and virtual cards) and the
// security level goes to High, so that a new account is made at the wallet's highest level.
//
// Once the service has deleted the account, the local clean-up always follows: a status check
// that fails afterwards is only logged. A deletion that fails because the account is already gone
// (a retry after an earlier deletion whose check failed) completes the clean-up as well. Throws,
// with nothing dropped, when the account is still active (InternalErrorException) or when the
// deletion failed and the account cannot be shown to be gone (the deletion's error).
void deactivateAccount(const std::string& sessionId, const std::string& nationalNumber,
                       const std::function<void(const std::string&)>& forgetLocally);

}  // namespace ovik::pcsign
