#pragma once
// Every call of the remote service goes through get_backend_json_response: one JSON object back,
// or a ServerException whose message is ready to show.
#include <boost/json.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backend/http_client.h"

namespace ovik::pcsign {

// Detail codes of the service operations (shown relative to the action).
enum BackendCode : std::int32_t {
    kJsonContentCode = 1,
    kGetMeansCode = 2,
    kGetMeanDataCode = 3,
    kAuthenticateEidCode = 4,
    kAuthenticateWalletCode = 5,
    kGetSignatureInfoCode = 6,
    kGetDataToConsentCode = 7,
    kConsentAndSignCode = 8,
    kGetAgreementFileCode = 9,
    kGetSignedAgreementFileCode = 10,
    kConfirmUserDataEidCode = 11,
    kConfirmUserDataWalletCode = 12,
    kSignAgreementCode = 13,
    kGetAccountStatusCode = 14,
    kDeleteAccountCode = 15,
    kUpdateCheckCode = 16,
    kWalletPollCode = 17,
    kGetSessionInfoCode = 18,
};

// Strict standard JSON, nesting depth at most 32. Empty optional on any parse error.
std::optional<boost::json::value> parseStrictJson(std::string_view text);

// POSTs body (a JSON text) to path on the backend host and returns the answer object.
boost::json::object get_backend_json_response(const std::string& path, const std::string& body,
                                              std::int32_t code);
// What get_backend_json_response does with an answer once it has one; language is the interface
// language code used for the service's error texts.
boost::json::object interpretBackendResponse(const HttpResponse& response, std::int32_t code,
                                             const std::string& language);

// The user message for an HTTP error status: the service's own text, support identifiers and
// help address when the body carries them, else the fixed text for the status.
std::string resolve_backend_http_error_message(std::uint32_t status, const std::string& body);
std::string resolve_backend_http_error_message(std::uint32_t status, const std::string& body,
                                               const std::string& language);
std::string defaultHttpErrorMessage(std::uint32_t status);

// Thrown for a missing, mistyped or malformed answer member.
[[noreturn]] void throwInvalidJson();

namespace detail {
template <class T>
std::optional<T> readAs(const boost::json::value& v);
}  // namespace detail

// Required form: the member of type T, or ServerException "Invalid json object in the server's
// response" (code 1). T is std::string, bool, a fixed-size integer, boost::json::object, or
// std::vector<std::string> (a JSON array of base64 texts, decoded).
template <class T>
T extract_json(const boost::json::object& obj, std::string_view key) {
    if (const auto* v = obj.if_contains(key)) {
        if (auto r = detail::readAs<T>(*v)) {
            return std::move(*r);
        }
    }
    throwInvalidJson();
}

// Optional form: the default when the member is absent, null, of another type or out of range.
template <class T>
T extract_json(const boost::json::object& obj, std::string_view key, T fallback) {
    if (const auto* v = obj.if_contains(key)) {
        if (auto r = detail::readAs<T>(*v)) {
            return std::move(*r);
        }
    }
    return fallback;
}

// The decoded bytes of a required base64 text member.
std::string extractBase64(const boost::json::object& obj, std::string_view key);
// The member, which must be a JSON object.
const boost::json::object& requireObject(const boost::json::object& obj, std::string_view key);

// Compact serialisation of a request body.
std::string toJsonText(const boost::json::object& body);

}  // namespace ovik::pcsign
