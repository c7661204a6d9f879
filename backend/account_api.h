#pragma once
// Onboarding (agreement, identity confirmation, signed agreement) and the account.
#include <boost/json/object.hpp>
#include <string>

#include "config/settings.h"

#include "core/account_status.h"

namespace ovik::pcsign {

struct OnboardingEidData {
    std::string onboardingSessionId;
    std::string userAgreementHash;
    std::string hashToSign;  // what the card signs
    std::string hashAlgorithm;
};

struct OnboardingWalletData {
    std::string onboardingSessionId;
    std::string userAgreementHash;
    std::string pollSessionId;
};

// "nl", "fr", "de" or "en".
std::string languageCode(AppLanguage language);

std::string getAgreementFile(const std::string& authSessionId, AppLanguage language);
std::string getSignedAgreementFile(const std::string& authSessionId);
OnboardingEidData confirmUserDataWithEid(const std::string& authSessionId,
                                         const std::string& pdfName, AppLanguage language);
OnboardingWalletData confirmUserDataWithWallet(const std::string& authSessionId,
                                               const std::string& pdfName, AppLanguage language);
// With a pollSessionId the wallet confirmed; otherwise the card's certificate and signature.
std::string signAgreement(const std::string& onboardingSessionId,
                          const std::string& authenticationCertificate,
                          const std::string& signature, const std::string& pollSessionId);
// Throws UserNotAllowedException with the service's reason when the holder may not sign.
AccountStatus getAccountStatus(const std::string& authSessionId, const std::string& language);
void deleteAccount(const std::string& authSessionId);

// The reader of the account answer, apart from the network.
AccountStatus readAccountStatusAnswer(const boost::json::object& answer,
                                      const std::string& language);

}  // namespace ovik::pcsign
