#pragma once
// The user's remote signing certificate and signatures over document hashes.
#include <boost/json/object.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "ipc/sign_documents.h"

namespace ovik::pcsign {

struct SignatureInfo {
    std::uint32_t maxSignatures = 0;
    std::string signingCertificate;             // DER
    std::vector<std::string> certificateChain;  // issuing CA, then root CA (DER)
};

struct EidConsentData {
    std::string consentSessionId;
    std::string hashToSign;
    std::string hashAlgorithm;
};

struct WalletConsentData {
    std::string consentSessionId;
    std::string pollSessionId;
};

SignatureInfo getSignatureInfo(const std::string& authSessionId);
// The consent request for the hashes; checks them before anything is sent.
boost::json::object get_consent_data_response(const std::string& authSessionId,
                                              const std::vector<SignHashData>& hashes);
EidConsentData getDataToConsentWithEid(const std::string& authSessionId,
                                       const std::vector<SignHashData>& hashes);
WalletConsentData getDataToConsentWithWallet(const std::string& authSessionId,
                                             const std::vector<SignHashData>& hashes);
// One signature per hash of the consent, in order. Card consent: certificate and signature;
// wallet consent: pollSessionId.
std::vector<std::string> consentAndSignHashes(const std::string& consentSessionId,
                                              const std::string& authenticationCertificate,
                                              const std::string& signature,
                                              const std::string& pollSessionId);

// The request bodies, built and checked apart from the network (InternalErrorException).
std::string consentDataRequestBody(const std::string& authSessionId,
                                   const std::vector<SignHashData>& hashes);
std::string consentAndSignRequestBody(const std::string& consentSessionId,
                                      const std::string& authenticationCertificate,
                                      const std::string& signature,
                                      const std::string& pollSessionId);

}  // namespace ovik::pcsign
