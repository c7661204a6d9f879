#pragma once
// Creating the account of a user who has none, called by the retrieval and the account flows
// when the service reports no active account.
#include <string>

#include "flows/building_blocks.h"

namespace ovik::pcsign {

// Marks the agreement's temporary files as ours in the user's private temporary folder.
inline constexpr const char* kAgreementFilePrefix = "scrivo-agreement-";
// The name under which the subscriber agreement is signed, with the card or the wallet alike: the
// service's fixed name, in every interface language.
inline constexpr const char* kAgreementPdfName = "UserAgreement.pdf";

// Returns the session to go on with; UserCancelledException when the user leaves the wizard.
// card is empty for the wallet; nationalNumber is the account status's.
SessionPtr runOnboarding(FlowContext& ctx, Means means, const CertPtr& card,
                         const SessionPtr& session, const std::string& nationalNumber);

// Removes agreement files that a run which ended abruptly left behind; at start-up, before any
// flow runs. Failures are logged and otherwise ignored.
void removeStaleAgreementFiles();

// Tries again to remove the agreement files of this run that the system would not remove when
// their step ended (a PDF viewer held one open); when a flow ends and at exit. What still cannot
// go is logged and tried again next time.
void removeLeftoverAgreementFiles();

}  // namespace ovik::pcsign
