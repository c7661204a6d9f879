/*
 * Client side of the authentication flow. getMeans opens a session and reports which means are
 * enabled, and getMeanData fetches what the chosen means needs. pollWallet follows a wallet login,
 * and the two authenticate calls finish the flow and return the session's expiry. Requests are
 * JSON bodies sent with a per-call support code, and the answer readers are separate functions
 * that work without the network. parseIsoDateTime turns the expiry text into seconds since the
 * Unix epoch, using small cursor helpers that consume a string_view from the front.
 */
#include "backend/auth_api.h"

#include <chrono>
#include <mutex>

#include "backend/backend_response.h"
#include "core/errors.h"
#include "core/translate.h"
#include "ipc/base64.h"
#include "platform/random.h"

namespace json = boost::json;

namespace ovik::pcsign {
namespace {

// Draws 12 characters uniformly from the 62 letters and digits, using the platform's secure random
// source and retrying any draw outside the alphabet.
std::string drawClientData() {
    static constexpr char alphabet[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
    std::string token;
    while (token.size() < 12) {
        // 2^32 / 69273666 maps onto 0..62; 62 would bias the draw and is drawn again.
        auto index = platform::secureRandom32() / 69273666u;
        if (index >= 62) {
            continue;
        }
        token += alphabet[index];
    }
    return token;
}

const char* meanName(AuthMean mean) {
    return mean == AuthMean::Eid ? "eid" : "wallet";
}

// Consumes exactly n digits. On failure s is left unconsumed and out may hold a partial value.
bool readDigits(std::string_view& s, std::size_t n, int& out) {
    if (s.size() < n) {
        return false;
    }
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        out = out * 10 + (s[i] - '0');
    }
    s.remove_prefix(n);
    return true;
}

// Consumes the expected character; otherwise leaves s as it was.
bool expect(std::string_view& s, char c) {
    if (s.empty() || s.front() != c) {
        return false;
    }
    s.remove_prefix(1);
    return true;
}

}  // namespace

// Drawn once per process on first use, and the same token is returned on every call;
// function-local static initialization is thread-safe.
std::string getClientData() {
    static const std::string token = drawClientData();
    return token;
}

// Accepts YYYY-MM-DDTHH:MM:SS, then an optional fraction, then either Z or an offset written as
// +HH, +HHMM or +HH:MM. Anything else, including trailing text, gives nullopt.
std::optional<std::int64_t> parseIsoDateTime(std::string_view s) {
    int y, mo, d, h, mi, sec;
    if (!readDigits(s, 4, y) || !expect(s, '-') || !readDigits(s, 2, mo) || !expect(s, '-') ||
        !readDigits(s, 2, d) || !expect(s, 'T') || !readDigits(s, 2, h) || !expect(s, ':') ||
        !readDigits(s, 2, mi) || !expect(s, ':') || !readDigits(s, 2, sec)) {
        return std::nullopt;
    }
    using namespace std::chrono;
    year_month_day date{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // date.ok() rejects days that the month lacks, including the leap day in common years; a
    // seconds value of 60 is rejected too.
    if (!date.ok() || h > 23 || mi > 59 || sec > 59) {
        return std::nullopt;
    }
    // A fraction of a second (the service may send milliseconds) is read and dropped.
    if (expect(s, '.')) {
        const auto digits = s.find_first_not_of("0123456789");
        const std::size_t n = digits == std::string_view::npos ? s.size() : digits;
        // A dot with no digits after it is an error.
        if (n == 0) {
            return std::nullopt;
        }
        s.remove_prefix(n);
    }
    int offset = 0;
    // Z must be the whole remainder. Z followed by anything else goes to the offset branch and
    // fails there.
    if (s == "Z") {
        s.remove_prefix(1);
    } else {
        if (s.empty() || (s.front() != '+' && s.front() != '-')) {
            return std::nullopt;
        }
        int sign = s.front() == '-' ? -1 : 1;
        s.remove_prefix(1);
        int oh = 0, om = 0;
        if (!readDigits(s, 2, oh)) {
            return std::nullopt;
        }
        if (!s.empty()) {
            // The colon is optional because this call's result is ignored, so +0530 and +05:30
            // both read as five hours thirty.
            expect(s, ':');
            if (!readDigits(s, 2, om)) {
                return std::nullopt;
            }
        }
        if (oh > 23 || om > 59) {
            return std::nullopt;
        }
        // For +05:30, offset is 5*3600 + 30*60 = 19800, which is subtracted to reach UTC; a minus
        // sign adds it instead.
        offset = sign * (oh * 3600 + om * 60);
    }
    if (!s.empty()) {
        return std::nullopt;
    }
    std::int64_t days = sys_days(date).time_since_epoch().count();
    // Days since the epoch times 86400, plus the time of day, computed in 64 bits because days is
    // int64.
    return days * 86400 + h * 3600 + mi * 60 + sec - offset;
}

// An expiry that cannot be parsed throws a ServerException with status 0 and the caller's support
// code.
std::int64_t parseExpirationTime(const json::object& answer, std::int32_t code) {
    auto text = extract_json<std::string>(answer, "expirationTime");
    if (auto t = parseIsoDateTime(text)) {
        return *t;
    }
    throw ServerException(tr("Could not parse the session's expiration"), 0, code);
}

AvailableMeans readMeansAnswer(const json::object& answer) {
    AvailableMeans means;
    means.sessionId = extract_json<std::string>(answer, "sessionId");
    const auto* list = answer.if_contains("means");
    // An answer without a means list enables both means.
    if (!list) {
        means.walletEnabled = true;
        means.eidEnabled = true;
        return means;
    }
    const auto* array = list->if_array();
    if (!array) {
        throwInvalidJson();
    }
    // Listed means other than wallet and eid are ignored. A means listed twice takes its last
    // entry, and one not listed keeps the value AvailableMeans starts with.
    for (const auto& element : *array) {
        const auto* entry = element.if_object();
        if (!entry) {
            throwInvalidJson();
        }
        auto name = extract_json<std::string>(*entry, "mean");
        bool disabled = extract_json<bool>(*entry, "disabled", false);
        if (name == "wallet") {
            means.walletEnabled = !disabled;
        } else if (name == "eid") {
            means.eidEnabled = !disabled;
        }
    }
    return means;
}

// An unknown type throws. authTimeLeft and retryAfter default to 0. A qrCode that is absent or
// null leaves the field as constructed, while any non-string value throws.
WalletPollResult readPollAnswer(const json::object& answer) {
    WalletPollResult result;
    auto type = extract_json<std::string>(answer, "type");
    if (type == "SCAN_PENDING") {
        result.status = WalletPollStatus::ScanPending;
    } else if (type == "AUTHENTICATION_PENDING") {
        result.status = WalletPollStatus::AuthenticationPending;
    } else if (type == "AUTHENTICATED") {
        result.status = WalletPollStatus::Authenticated;
    } else if (type == "EXPIRED") {
        result.status = WalletPollStatus::Expired;
    } else if (type == "ABORTED") {
        result.status = WalletPollStatus::Aborted;
    } else {
        throw ServerException(tr("Invalid wallet poll status in server response"), 0,
                              kWalletPollCode);
    }
    result.authTimeLeft = extract_json<std::int32_t>(answer, "authTimeLeft", 0);
    result.retryAfter = extract_json<std::int32_t>(answer, "retryAfter", 0);
    if (const auto* qr = answer.if_contains("qrCode"); qr && !qr->is_null()) {
        const auto* text = qr->if_string();
        if (!text) {
            throw ServerException(tr("Invalid qrCode value in wallet poll response"), 0,
                                  kWalletPollCode);
        }
        // The QR code comes back base64-decoded.
        result.qrCode = base64Decode(std::string_view(text->data(), text->size()));
    }
    return result;
}

AvailableMeans getMeans(AuthenticationSecurityLevel level) {
    json::object body;
    body["clientData"] = getClientData();
    // Any level other than High is sent as substantial.
    body["level"] = level == AuthenticationSecurityLevel::High ? "high" : "substantial";
    return readMeansAnswer(
        get_backend_json_response("/srvremotesign/auth/getMeans", toJsonText(body), kGetMeansCode));
}

bool getSessionInfo(const std::string& sessionId) {
    json::object body;
    body["sessionId"] = sessionId;
    auto answer = get_backend_json_response("/srvremotesign/auth/getSessionInfo", toJsonText(body),
                                            kGetSessionInfoCode);
    // True only when the level is exactly high.
    return extract_json<std::string>(answer, "level") == "high";
}

std::string getMeanData(const std::string& sessionId, AuthMean mean) {
    json::object body;
    body["sessionId"] = sessionId;
    body["mean"] = meanName(mean);
    auto answer = get_backend_json_response("/srvremotesign/auth/getMeanData", toJsonText(body),
                                            kGetMeanDataCode);
    // The means' data sits under an object named after it, eid or wallet.
    const auto& data = requireObject(answer, meanName(mean));
    // The card gets a decoded hash to sign; the wallet gets a poll session identifier for
    // pollWallet.
    if (mean == AuthMean::Eid) {
        return extractBase64(data, "hashToSign");
    }
    return extract_json<std::string>(data, "pollSessionId");
}

WalletPollResult pollWallet(const std::string& pollSessionId) {
    json::object body;
    body["pollSessionId"] = pollSessionId;
    return readPollAnswer(
        get_backend_json_response("/srvremotesign/wallet/poll", toJsonText(body), kWalletPollCode));
}

// Sends the certificate and signature base64-encoded and returns the session's expiry in seconds
// since the epoch.
std::int64_t authenticateWithEid(const std::string& sessionId,
                                 const std::string& authenticationCertificate,
                                 const std::string& signature) {
    json::object eid;
    eid["authenticationCertificate"] = base64Encode(authenticationCertificate);
    eid["signature"] = base64Encode(signature);
    json::object body;
    body["sessionId"] = sessionId;
    body["eid"] = std::move(eid);
    auto answer = get_backend_json_response("/srvremotesign/auth/authenticate", toJsonText(body),
                                            kAuthenticateEidCode);
    return parseExpirationTime(answer, kAuthenticateEidCode);
}

// Uses the same endpoint as the card variant, with the wallet's poll session in place of the card
// data and its own support code.
std::int64_t authenticateWithWallet(const std::string& sessionId,
                                    const std::string& pollSessionId) {
    json::object wallet;
    wallet["pollSessionId"] = pollSessionId;
    json::object body;
    body["sessionId"] = sessionId;
    body["wallet"] = std::move(wallet);
    auto answer = get_backend_json_response("/srvremotesign/auth/authenticate", toJsonText(body),
                                            kAuthenticateWalletCode);
    return parseExpirationTime(answer, kAuthenticateWalletCode);
}

}  // namespace ovik::pcsign
