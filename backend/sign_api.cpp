/*
 * Builds the JSON request bodies for the remote signing service, sends each through
 * get_backend_json_response and picks the needed members out of the answer. A signing runs in
 * order: getSignatureInfo, then one consent request in card or wallet form (both through
 * get_consent_data_response), then consentAndSignHashes with that answer's consentSessionId.
 * Separate functions build and check the bodies, so bad input throws InternalErrorException before
 * anything is sent.
 */
#include "backend/sign_api.h"

#include "core/errors.h"
#include "core/translate.h"
#include "backend/auth_api.h"
#include "backend/backend_response.h"
#include "ipc/base64.h"

namespace json = boost::json;

namespace ovik::pcsign {

SignatureInfo getSignatureInfo(const std::string& authSessionId) {
    json::object body;
    body["authSessionId"] = authSessionId;
    auto answer = get_backend_json_response("/srvremotesign/rsign/getSignatureInfo",
                                            toJsonText(body), kGetSignatureInfoCode);
    SignatureInfo info;
    info.maxSignatures = extract_json<std::uint32_t>(answer, "maxSignatures");
    info.signingCertificate = extractBase64(answer, "signingCertificate");
    info.certificateChain = extract_json<std::vector<std::string>>(answer, "certificateChain");
    // A chain of any other length, including an empty one, is refused as a server error with HTTP
    // status 0.
    if (info.certificateChain.size() != 2) {
        throw ServerException(tr("Unexpected certificate chain"), 0, kGetSignatureInfoCode);
    }
    return info;
}

std::string consentDataRequestBody(const std::string& authSessionId,
                                   const std::vector<SignHashData>& hashes) {
    if (hashes.empty()) {
        throw InternalErrorException(tr("No hashes to sign"));
    }
    // The first hash sets the size every other hash must match, because a request names one
    // algorithm for all its hashes; one 32-byte hash and one 48-byte hash throw here.
    const auto size = hashes.front().hash.size();
    for (const auto& h : hashes) {
        if (h.hash.size() != size) {
            throw InternalErrorException(tr("Hashes must be of the same size"));
        }
    }
    const char* oid = nullptr;
    // The digest length alone chooses the identifier sent as hashAlgorithmOID; only 32, 48 and 64
    // bytes are accepted, so a 20-byte hash throws.
    switch (size) {
        case 32:
            oid = "2.16.840.1.101.3.4.2.1";
            break;
        case 48:
            oid = "2.16.840.1.101.3.4.2.2";
            break;
        case 64:
            oid = "2.16.840.1.101.3.4.2.3";
            break;
        default:
            throw InternalErrorException(tr("Unsupported hash size"));
    }
    // Entries keep the order of `hashes`.
    json::array list;
    for (const auto& h : hashes) {
        json::object entry;
        entry["label"] = h.docName;  // already UTF-8
        entry["hash"] = base64Encode(h.hash);
        list.push_back(std::move(entry));
    }
    json::object body;
    body["clientData"] = getClientData();
    body["authSessionId"] = authSessionId;
    body["hashAlgorithmOID"] = oid;
    body["hashesToSign"] = std::move(list);
    return toJsonText(body);
}

// The card and wallet forms send the same request and differ only in the member of the answer they
// read.
json::object get_consent_data_response(const std::string& authSessionId,
                                       const std::vector<SignHashData>& hashes) {
    auto body = consentDataRequestBody(authSessionId, hashes);
    return get_backend_json_response("/srvremotesign/rsign/getDataToConsent", body,
                                     kGetDataToConsentCode);
}

EidConsentData getDataToConsentWithEid(const std::string& authSessionId,
                                       const std::vector<SignHashData>& hashes) {
    auto answer = get_consent_data_response(authSessionId, hashes);
    EidConsentData data;
    data.consentSessionId = extract_json<std::string>(answer, "consentSessionId");
    // The card form requires the nested "eid" object, which holds the hash and its algorithm
    // beside the top-level consentSessionId.
    const auto& eid = requireObject(answer, "eid");
    data.hashToSign = extractBase64(eid, "hashToSign");
    data.hashAlgorithm = extract_json<std::string>(eid, "hashAlgorithm");
    return data;
}

WalletConsentData getDataToConsentWithWallet(const std::string& authSessionId,
                                             const std::vector<SignHashData>& hashes) {
    auto answer = get_consent_data_response(authSessionId, hashes);
    WalletConsentData data;
    data.consentSessionId = extract_json<std::string>(answer, "consentSessionId");
    data.pollSessionId =
        extract_json<std::string>(requireObject(answer, "wallet"), "pollSessionId");
    return data;
}

std::string consentAndSignRequestBody(const std::string& consentSessionId,
                                      const std::string& authenticationCertificate,
                                      const std::string& signature,
                                      const std::string& pollSessionId) {
    json::object body;
    body["consentSessionId"] = consentSessionId;
    // Empty strings count as absent. When both card and wallet data are given, both objects are
    // sent; with all three empty, nothing is sent and it throws.
    bool payload = false;
    if (!authenticationCertificate.empty() || !signature.empty()) {
        json::object eid;
        // Either card value alone still makes an "eid" object: a signature with no certificate
        // gives an "eid" holding only "signature".
        if (!authenticationCertificate.empty()) {
            eid["authenticationCertificate"] = base64Encode(authenticationCertificate);
        }
        if (!signature.empty()) {
            eid["signature"] = base64Encode(signature);
        }
        body["eid"] = std::move(eid);
        payload = true;
    }
    if (!pollSessionId.empty()) {
        json::object wallet;
        wallet["pollSessionId"] = pollSessionId;
        body["wallet"] = std::move(wallet);
        payload = true;
    }
    if (!payload) {
        throw InternalErrorException(tr("Missing signature payload"));
    }
    return toJsonText(body);
}

// The body is built and checked first, so a missing payload throws before any request is made.
std::vector<std::string> consentAndSignHashes(const std::string& consentSessionId,
                                              const std::string& authenticationCertificate,
                                              const std::string& signature,
                                              const std::string& pollSessionId) {
    auto body = consentAndSignRequestBody(consentSessionId, authenticationCertificate, signature,
                                          pollSessionId);
    auto answer = get_backend_json_response("/srvremotesign/rsign/consentAndSignHashes", body,
                                            kConsentAndSignCode);
    return extract_json<std::vector<std::string>>(answer, "signatures");
}

}  // namespace ovik::pcsign
