/*
 * Turns the service's answers into JSON objects, or into ServerExceptions whose text is ready for
 * the user. get_backend_json_response sends the body through httpRequest and hands the answer to
 * interpretBackendResponse. That function checks, in order, that the body is not empty, that the
 * status counts as success, and that the body parses as a JSON object. readAs is the typed reader
 * behind both forms of extract_json. For an error status, the message comes from the body's block
 * for the interface language, with the fixed per-status text as the fallback.
 */
#include "backend/backend_response.h"

#include <type_traits>

#include "config/file_logger.h"
#include "config/settings.h"
#include "core/errors.h"
#include "core/translate.h"
#include "ipc/base64.h"

namespace json = boost::json;

namespace ovik::pcsign {

namespace detail {

// Returns an empty optional when the value has another JSON type; the required or optional form of
// extract_json then decides whether that throws or yields the default.
template <class T>
std::optional<T> readAs(const json::value& v) {
    if constexpr (std::is_same_v<T, std::string>) {
        if (const auto* s = v.if_string()) {
            return std::string(s->data(), s->size());
        }
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (const auto* b = v.if_bool()) {
            return *b;
        }
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, json::object>) {
        if (const auto* o = v.if_object()) {
            return *o;
        }
        return std::nullopt;
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        const auto* a = v.if_array();
        if (!a) {
            return std::nullopt;
        }
        // One bad entry fails the whole list after logging, so a caller never gets a partly
        // decoded list.
        std::vector<std::string> out;
        out.reserve(a->size());
        for (const auto& e : *a) {
            const auto* s = e.if_string();
            if (!s) {
                logMessage("An entry of a Base64 list in the server's response is not a text",
                           Error);
                return std::nullopt;
            }
            try {
                // The strict decoder throws std::invalid_argument on text that is not Base64. The
                // failing entry has not been pushed yet, so out.size() + 1 is its position: a
                // third entry failing, with two already decoded, logs "Entry 3 of N".
                out.push_back(base64DecodeStrict(std::string_view(s->data(), s->size())));
            } catch (const std::invalid_argument&) {
                logMessage("Entry " + std::to_string(out.size() + 1) + " of " +
                               std::to_string(a->size()) +
                               " of a Base64 list in the server's response is not Base64",
                           Error);
                return std::nullopt;
            }
        }
        return out;
    } else {
        // Any other T stops compilation here rather than falling through to a number read.
        static_assert(std::is_integral_v<T>);
        if (!v.is_number()) {
            return std::nullopt;
        }
        // Exact conversion only: out of range or a fraction is not the integer asked for.
        json::error_code ec;
        T n = v.to_number<T>(ec);
        if (ec) {
            return std::nullopt;
        }
        return n;
    }
}

// The template body lives only in this file, so extract_json in other files links only for these
// eight types.
template std::optional<std::string> readAs<std::string>(const json::value&);
template std::optional<bool> readAs<bool>(const json::value&);
template std::optional<json::object> readAs<json::object>(const json::value&);
template std::optional<std::vector<std::string>> readAs<std::vector<std::string>>(
    const json::value&);
template std::optional<std::int32_t> readAs<std::int32_t>(const json::value&);
template std::optional<std::int64_t> readAs<std::int64_t>(const json::value&);
template std::optional<std::uint32_t> readAs<std::uint32_t>(const json::value&);
template std::optional<std::uint64_t> readAs<std::uint64_t>(const json::value&);

}  // namespace detail

std::optional<json::value> parseStrictJson(std::string_view text) {
    json::parse_options options;
    options.max_depth = 32;
    json::error_code ec;
    json::value v = json::parse(text, ec, json::storage_ptr(), options);
    if (ec) {
        return std::nullopt;
    }
    return v;
}

void throwInvalidJson() {
    throw ServerException(tr("Invalid json object in the server's response"), 0, kJsonContentCode);
}

std::string extractBase64(const json::object& obj, std::string_view key) {
    return base64Decode(extract_json<std::string>(obj, key));
}

// The reference points into obj and stays valid only while obj lives; an absent or non-object
// member throws with code 1.
const json::object& requireObject(const json::object& obj, std::string_view key) {
    if (const auto* v = obj.if_contains(key)) {
        if (const auto* o = v->if_object()) {
            return *o;
        }
    }
    throwInvalidJson();
}

std::string toJsonText(const json::object& body) {
    return json::serialize(body);
}

std::string defaultHttpErrorMessage(std::uint32_t status) {
    switch (status) {
        case 400:
            return tr("Invalid request. Please check your data and try again.");
        case 401:
            return tr("Authentication required. Please verify your credentials.");
        case 403:
            return tr("Access denied. Insufficient permissions.");
        case 404:
            return tr("Service endpoint not found. Please contact support.");
        case 500:
            return tr("Server error occurred. Please try again later.");
        case 502:
            return tr("Gateway error. Please try again later.");
        case 503:
            return tr("Service temporarily unavailable. Please try again later.");
        case 504:
            return tr(
                "Processing is taking longer than expected. Close the application and try again.");
        default:
            return tr("Unexpected server error. Please retry later.");
    }
}

// Expects a body such as {"en":{"text":"Down","faqUrl":"…"},"supportIds":["a","b"]} with language
// "en", which yields "Down - a, b" followed by a blank line and the help address. A body that is
// not a JSON object gives only the fixed text for the status.
std::string resolve_backend_http_error_message(std::uint32_t status, const std::string& body,
                                               const std::string& language) {
    auto parsed = parseStrictJson(body);
    if (!parsed || !parsed->is_object()) {
        return defaultHttpErrorMessage(status);
    }
    const auto& root = parsed->as_object();
    // A missing or non-object language member becomes an empty object. Its "text" is then empty,
    // and the fixed status text replaces it while the support ids are still appended.
    const auto block = extract_json<json::object>(root, language, json::object());
    auto message = extract_json<std::string>(block, "text", std::string());
    if (message.empty()) {
        message = defaultHttpErrorMessage(status);
    }
    std::string ids;
    auto add = [&ids](const json::string& s) {
        if (!ids.empty()) {
            ids += ", ";
        }
        ids.append(s.data(), s.size());
    };
    // supportIds may be an array or a single string; non-string array entries are skipped without
    // error.
    if (const auto* v = root.if_contains("supportIds")) {
        if (const auto* a = v->if_array()) {
            for (const auto& e : *a) {
                if (const auto* s = e.if_string()) {
                    add(*s);
                }
            }
        } else if (const auto* s = v->if_string()) {
            add(*s);
        }
    }
    if (!ids.empty()) {
        message += " - " + ids;
    }
    auto faq = extract_json<std::string>(block, "faqUrl", std::string());
    if (!faq.empty()) {
        message += "\n\n" + faq;
    }
    return message;
}

std::string resolve_backend_http_error_message(std::uint32_t status, const std::string& body) {
    return resolve_backend_http_error_message(status, body, Settings::get().getLanguage());
}

json::object interpretBackendResponse(const HttpResponse& response, std::int32_t code,
                                      const std::string& language) {
    // The empty-body test comes before the status test, so an error status with no body throws
    // "Empty server response" with status 0 instead of the service's message.
    if (response.body.empty()) {
        throw ServerException(tr("Empty server response"), 0, code);
    }
    // Statuses 200 through 300 inclusive count as success, the same range httpRequest uses to
    // decide whether to log error details.
    if (response.status < 200 || response.status > 300) {
        throw ServerException(
            resolve_backend_http_error_message(static_cast<std::uint32_t>(response.status),
                                               response.body, language),
            response.status, code);
    }
    auto parsed = parseStrictJson(response.body);
    if (!parsed) {
        throw ServerException(tr("Couldn't parse the server response"), 0, code);
    }
    if (auto* o = parsed->if_object()) {
        // Moves the object out of the parsed value instead of copying it.
        return std::move(*o);
    }
    throw ServerException(tr("Couldn't find json object"), 0, code);
}

json::object get_backend_json_response(const std::string& path, const std::string& body,
                                       std::int32_t code) {
    auto& settings = Settings::get();
    // Headers are built for each call, so every request carries the correlation id current at that
    // moment.
    auto response = httpRequest(settings.getBackendHost(), path, buildRequestHeaders(), body);
    return interpretBackendResponse(response, code, settings.getLanguage());
}

}  // namespace ovik::pcsign
