/*
 * Builds the JSON requests for onboarding and account calls and reads their answers. Each call
 * puts the session identifier, plus any language code, into a body and sends it through
 * get_backend_json_response with its own support code. It then pulls fields out with extract_json,
 * extractBase64 and requireObject, so base64 fields come back decoded. The two confirmUserData
 * variants share one request and differ only in the support code and the nested object they read.
 * deleteAccount alone uses httpRequest and checks the status itself.
 */
#include "backend/account_api.h"

#include "core/errors.h"
#include "core/translate.h"
#include "backend/backend_response.h"
#include "backend/http_client.h"
#include "ipc/base64.h"

namespace json = boost::json;

namespace ovik::pcsign {
namespace {

// Shared by the card and wallet variants; code is passed through to get_backend_json_response and
// is what tells the two apart.
json::object confirmUserData(const std::string& authSessionId, const std::string& pdfName,
                             AppLanguage language, std::int32_t code) {
    json::object body;
    body["authSessionId"] = authSessionId;
    body["pdfName"] = pdfName;
    body["uiLanguage"] = languageCode(language);
    return get_backend_json_response("/srvremotesign/onboarding/confirmUserData", toJsonText(body),
                                     code);
}

// Folds only the ASCII lowercase letters of a to uppercase, so b must already be uppercase. For
// example, "active" equals "ACTIVE", while "ACTIVEX" fails because b ends first.
bool equalsIgnoringCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        char c = a[i];
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        if (c != b[i]) {
            return false;
        }
    }
    // Both strings must end together, so a prefix of the other does not match.
    return i == a.size() && b[i] == '\0';
}

}  // namespace

std::string languageCode(AppLanguage language) {
    switch (language) {
        case AppLanguage::Dutch:
            return "nl";
        case AppLanguage::French:
            return "fr";
        case AppLanguage::German:
            return "de";
        // English and any other value give en.
        default:
            return "en";
    }
}

std::string getAgreementFile(const std::string& authSessionId, AppLanguage language) {
    json::object body;
    body["authSessionId"] = authSessionId;
    body["pdfLanguage"] = languageCode(language);
    auto answer = get_backend_json_response("/srvremotesign/onboarding/getAgreementFile",
                                            toJsonText(body), kGetAgreementFileCode);
    // The agreement PDF comes back decoded from base64.
    return extractBase64(answer, "bytes");
}

std::string getSignedAgreementFile(const std::string& authSessionId) {
    json::object body;
    body["authSessionId"] = authSessionId;
    auto answer = get_backend_json_response("/srvremotesign/onboarding/getSignedAgreementFile",
                                            toJsonText(body), kGetSignedAgreementFileCode);
    return extractBase64(answer, "bytes");
}

OnboardingEidData confirmUserDataWithEid(const std::string& authSessionId,
                                         const std::string& pdfName, AppLanguage language) {
    auto answer = confirmUserData(authSessionId, pdfName, language, kConfirmUserDataEidCode);
    OnboardingEidData data;
    data.onboardingSessionId = extract_json<std::string>(answer, "onboardingSessionId");
    data.userAgreementHash = extractBase64(answer, "userAgreementHash");
    // The hash to sign and its algorithm sit in the nested eid object.
    const auto& eid = requireObject(answer, "eid");
    data.hashToSign = extractBase64(eid, "hashToSign");
    data.hashAlgorithm = extract_json<std::string>(eid, "hashAlgorithm");
    return data;
}

OnboardingWalletData confirmUserDataWithWallet(const std::string& authSessionId,
                                               const std::string& pdfName, AppLanguage language) {
    auto answer = confirmUserData(authSessionId, pdfName, language, kConfirmUserDataWalletCode);
    OnboardingWalletData data;
    data.onboardingSessionId = extract_json<std::string>(answer, "onboardingSessionId");
    data.userAgreementHash = extractBase64(answer, "userAgreementHash");
    data.pollSessionId =
        extract_json<std::string>(requireObject(answer, "wallet"), "pollSessionId");
    return data;
}

std::string signAgreement(const std::string& onboardingSessionId,
                          const std::string& authenticationCertificate,
                          const std::string& signature, const std::string& pollSessionId) {
    json::object body;
    body["onboardingSessionId"] = onboardingSessionId;
    // A non-empty pollSessionId chooses the wallet form and ignores the certificate and signature.
    // An empty one sends both, base64-encoded, under eid.
    if (!pollSessionId.empty()) {
        json::object wallet;
        wallet["pollSessionId"] = pollSessionId;
        body["wallet"] = std::move(wallet);
    } else {
        json::object eid;
        eid["authenticationCertificate"] = base64Encode(authenticationCertificate);
        eid["signature"] = base64Encode(signature);
        body["eid"] = std::move(eid);
    }
    auto answer = get_backend_json_response("/srvremotesign/onboarding/signAgreement",
                                            toJsonText(body), kSignAgreementCode);
    return extractBase64(answer, "bytes");
}

// Reads the status and both names before looking at canSign. When absent, rrnr defaults to empty
// and canSign to true.
AccountStatus readAccountStatusAnswer(const json::object& answer, const std::string& language) {
    auto status = extract_json<std::string>(answer, "status");
    auto firstName = extract_json<std::string>(answer, "firstName");
    auto lastName = extract_json<std::string>(answer, "lastName");
    AccountStatus account;
    account.rrnr = extract_json<std::string>(answer, "rrnr", std::string());
    account.canSign = extract_json<bool>(answer, "canSign", true);
    if (!account.canSign) {
        const auto& reason = requireObject(answer, "reason");
        auto code = extract_json<std::string>(reason, "code");
        const auto& descriptions = requireObject(reason, "descriptions");
        // The description is looked up with the caller's language string as the key. For code R1
        // and text T, the exception message is R1: T.
        auto text = extract_json<std::string>(descriptions, language);
        throw UserNotAllowedException(code + ": " + text);
    }
    // Any status other than ACTIVE, in any letter case, makes the account inactive.
    account.active = equalsIgnoringCase(status, "ACTIVE");
    // The names are joined with one space, even when one of them is empty.
    account.fullName = firstName + " " + lastName;
    return account;
}

AccountStatus getAccountStatus(const std::string& authSessionId, const std::string& language) {
    json::object body;
    body["authSessionId"] = authSessionId;
    auto answer = get_backend_json_response("/srvremotesign/rsign/getAccountStatus",
                                            toJsonText(body), kGetAccountStatusCode);
    return readAccountStatusAnswer(answer, language);
}

void deleteAccount(const std::string& authSessionId) {
    json::object body;
    body["authSessionId"] = authSessionId;
    // No JSON answer is read here; only the HTTP status matters.
    auto response =
        httpRequest(Settings::get().getBackendHost(), "/srvremotesign/rsign/deleteAccount",
                    buildRequestHeaders(), toJsonText(body));
    // Statuses 200 through 300 inclusive count as success. Anything else throws with the server's
    // message, the status and kDeleteAccountCode.
    if (response.status < 200 || response.status > 300) {
        throw ServerException(resolve_backend_http_error_message(
                                  static_cast<std::uint32_t>(response.status), response.body),
                              response.status, kDeleteAccountCode);
    }
}

}  // namespace ovik::pcsign
