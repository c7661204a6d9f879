/*
 * Builds the text of the error dialog. A numeric reference is derived from the detail code, with
 * the HTTP status added for some codes. The body is the caller's message, or a translated fixed
 * text chosen by the status code. Below it come a help-desk note when there is a reference, and
 * always the platform description. The second overload takes all of these from a caught exception.
 */
#include "core/errors.h"

#include "core/translate.h"
#include "platform/os_info.h"

namespace ovik::pcsign {
namespace {

// An empty message falls back to the translated default; a non-empty one is used untranslated.
std::string orDefault(const std::string& message, std::string_view fallback) {
    return message.empty() ? tr(fallback) : message;
}

}  // namespace

std::string composeErrorText(Code code, const std::string& message, std::int32_t detailCode,
                             std::int32_t actionContext, std::int32_t httpStatus) {
    std::string reference;
    if (detailCode != 0) {
        // Detail codes 1 to 99 count from the action context: detail 5 under kSigningContext
        // (1300) gives "1305". A detail code of 0 gives no reference and no "Error code:" header.
        bool relative = detailCode >= 1 && detailCode <= 99;
        reference = std::to_string(relative ? detailCode + actionContext : detailCode);
    }

    std::string body;
    switch (code) {
        case CANCELLED:
            body = orDefault(message, "The operation was cancelled.");
            break;
        case INTERNAL_ERROR:
            body = orDefault(message, "Internal error. Please restart the application.");
            break;
        case CONNECTIVITY_ERROR:
            body = orDefault(message,
                             "We couldn't connect to the service. Check your internet connection "
                             "and try again.");
            break;
        case SERVER_ERROR:
            body = orDefault(message, "Unexpected server error. Please retry later.");
            // The HTTP status is added only outside 200 to 299: reference 1305 with status 503
            // gives "1305-503"; with status 200 it stays "1305".
            if (!reference.empty() && (httpStatus < 200 || httpStatus > 299)) {
                reference += "-" + std::to_string(httpStatus);
            }
            break;
        case TIMEOUT:
            body = orDefault(message,
                             "Processing is taking longer than expected. Close the application and "
                             "try again.");
            break;
        // These codes and the ones below ignore the caller's message and always show their fixed
        // text.
        case NO_SLOTS_AVAILABLE:
            body =
                tr("Too many eID cards inserted; maximum three supported. Please eject some and "
                   "retry.");
            break;
        case UNAUTHORISED:
            body =
                tr("You don't have an account. Please create one by selecting 'Retrieve remote "
                   "sign certificate'.");
            break;
        case NOT_ALLOWED:
            // Here the message is used as given, even when empty, with no fallback text.
            body = message;
            // Any status other than 0 is added, including 200: UserNotAllowedException (status
            // 200, detail 14) under kAccountContext gives "1414-200".
            if (!reference.empty() && httpStatus != 0) {
                reference += "-" + std::to_string(httpStatus);
            }
            break;
        case EXPIRED_CREDENTIALS:
            body = tr("Your credentials have expired. Please try again.");
            break;
        case CARD_ERROR:
            body = tr("Card error. Please remove your card and insert it again.");
            break;
        default:
            body = tr("Internal error. Please restart the application.");
            break;
    }

    std::string text;
    if (!reference.empty()) {
        text = tr("Error code:") + " " + reference + "\n\n" + body + "\n\n" +
               tr("If this message keeps appearing, contact the help desk and mention the error "
                  "code shown in the header.");
    } else {
        text = body;
    }
    text += "\n \n \n";
    text += tr("Platform: ") + platform::osDescription();
    return text;
}

std::string composeErrorText(const OvikException& e, std::int32_t actionContext) {
    // Only a ServerException carries an HTTP status; for other exceptions 0 is passed.
    const auto* server = dynamic_cast<const ServerException*>(&e);
    return composeErrorText(e.code(), e.getMessage(), e.detailCode(), actionContext,
                            server ? server->responseStatus() : 0);
}

}  // namespace ovik::pcsign
