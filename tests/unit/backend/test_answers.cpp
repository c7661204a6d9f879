// Reading the service's answers: typed members, error bodies, status and parse rules, means,
// poll answers, expiration times and account status.
#include <gtest/gtest.h>

#include "backend/account_api.h"
#include "backend/auth_api.h"
#include "backend/backend_response.h"
#include "core/errors.h"

namespace ovik::pcsign {
namespace {

namespace json = boost::json;

// Parses a test literal into an object; as_object throws on anything else, so every literal given
// here must be a JSON object.
json::object obj(const char* text) {
    return json::parse(text).as_object();
}

// Runs f and requires it to throw a ServerException with exactly this message, detail code and
// HTTP status. The status defaults to 0, which the parse-rule tests below expect. Exception types
// not caught here escape and fail the test through gtest.
template <class F>
void expectServerError(F&& f, const std::string& message, int detail, int status = 0) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const UserNotAllowedException& e) {
        // The refusal handler comes first so that a refusal counts as a failure here instead of
        // possibly matching the general server-error handler.
        ADD_FAILURE() << "refusal: " << e.getMessage();
    } catch (const ServerException& e) {
        EXPECT_EQ(e.getMessage(), message);
        EXPECT_EQ(e.detailCode(), detail);
        EXPECT_EQ(e.responseStatus(), status);
    }
}

// The message every required member read throws when a member is absent, null, mistyped or out of
// range; these tests pair it with detail code 1.
const std::string kInvalid = "Invalid json object in the server's response";

TEST(ExtractJson, RequiredFormThrowsAndOptionalFormDefaultsOnEveryMismatch) {
    // One member per kind of mismatch: "big" is above the int32 maximum (2147483647) but fits
    // uint32, "bs" is the text "true" rather than a bool, "lbad" mixes a number into a list, and
    // "l64" has an entry that is not valid Base64.
    auto o = obj(R"({"s":"x","n":5,"big":3000000000,"neg":-1,"frac":1.5,"b":true,"bs":"true",
                     "o":{},"l":["AQI=","Aw=="],"lbad":["AQI=",5],"nul":null,
                     "l64":["AQI=","Aw=*"]})");
    // present and right
    EXPECT_EQ(extract_json<std::string>(o, "s"), "x");
    EXPECT_EQ(extract_json<std::int32_t>(o, "n"), 5);
    EXPECT_EQ(extract_json<std::uint32_t>(o, "big"), 3000000000u);
    EXPECT_EQ(extract_json<std::int64_t>(o, "neg"), -1);
    EXPECT_TRUE(extract_json<bool>(o, "b"));
    EXPECT_TRUE(extract_json<json::object>(o, "o").empty());
    // String lists are Base64-decoded entry by entry, so "AQI=" gives the two bytes 1 and 2 and
    // "Aw==" gives the single byte 3.
    EXPECT_EQ(extract_json<std::vector<std::string>>(o, "l"),
              (std::vector<std::string>{"\x01\x02", "\x03"}));
    // absent, null, mistyped, out of range, fractional
    // Each entry: the required read (must throw) and the optional read (must give the default).
    struct Miss {
        const char* what;
        std::function<void()> required;
        std::function<bool()> optionalGivesDefault;
    } misses[] = {
        {"absent", [&] { extract_json<std::string>(o, "zz"); },
         [&] { return extract_json<std::string>(o, "zz", "d") == "d"; }},
        {"null", [&] { extract_json<std::string>(o, "nul"); },
         [&] { return extract_json<std::string>(o, "nul", "d") == "d"; }},
        {"number as text", [&] { extract_json<std::string>(o, "n"); },
         [&] { return extract_json<std::string>(o, "n", "d") == "d"; }},
        {"text as bool", [&] { extract_json<bool>(o, "bs"); },
         [&] { return extract_json<bool>(o, "bs", false) == false; }},
        {"int32 overflow", [&] { extract_json<std::int32_t>(o, "big"); },
         [&] { return extract_json<std::int32_t>(o, "big", 7) == 7; }},
        {"negative unsigned", [&] { extract_json<std::uint32_t>(o, "neg"); },
         [&] { return extract_json<std::uint32_t>(o, "neg", 7u) == 7u; }},
        {"fraction", [&] { extract_json<std::int32_t>(o, "frac"); },
         [&] { return extract_json<std::int32_t>(o, "frac", 7) == 7; }},
        {"list with a number", [&] { extract_json<std::vector<std::string>>(o, "lbad"); },
         [&] { return extract_json<std::vector<std::string>>(o, "lbad", {}).empty(); }},
        {"text as object", [&] { requireObject(o, "s"); },
         [&] { return extract_json<json::object>(o, "s", {}).empty(); }},
        {"text as base64 list", [&] { extractBase64(o, "n"); }, [] { return true; }},
        {"list entry not base64", [&] { extract_json<std::vector<std::string>>(o, "l64"); },
         [&] { return extract_json<std::vector<std::string>>(o, "l64", {}).empty(); }},
    };
    // Every mismatch must carry detail code 1 on the required read. extractBase64 has no optional
    // form, so its second lambda just returns true to fit the table.
    for (const auto& m : misses) {
        SCOPED_TRACE(m.what);
        expectServerError(m.required, kInvalid, 1);
        EXPECT_TRUE(m.optionalGivesDefault());
    }
    // extractBase64 decodes a single Base64 text member into raw bytes.
    EXPECT_EQ(extractBase64(obj(R"({"k":"aGk="})"), "k"), "hi");
}

TEST(ErrorMessages, ServiceTextsIdentifiersAndHelpAddress) {
    // Support identifiers plus per-language text and help address; only "en" has an entry, so
    // other languages fall back.
    const char* maintenance =
        R"({"supportIds":["AB1","CD2"],"en":{"text":"Maintenance","faqUrl":"https://help/x"}})";
    struct Case {
        unsigned status;
        const char* body;
        const char* language;
        std::string expected;
    } cases[] = {
        {404, "{}", "en", "Service endpoint not found. Please contact support."},
        {500, maintenance, "en", "Maintenance - AB1, CD2\n\nhttps://help/x"},
        {500, maintenance, "nl", "Server error occurred. Please try again later. - AB1, CD2"},
        {418, "not json", "en", "Unexpected server error. Please retry later."},
        {400, R"({"supportIds":"ONE"})", "fr",
         "Invalid request. Please check your data and try again. - ONE"},
        {401, R"({"supportIds":[1,"A",null,"B"],"de":{"text":"","faqUrl":"u"}})", "de",
         "Authentication required. Please verify your credentials. - A, B\n\nu"},
        {403, R"({"en":"text instead of object"})", "en",
         "Access denied. Insufficient permissions."},
        {502, "[]", "en", "Gateway error. Please try again later."},
        {503, "", "en", "Service temporarily unavailable. Please try again later."},
        {504, "{}", "en",
         "Processing is taking longer than expected. Close the application and try again."},
    };
    // The status's fixed text is used unless the body has a non-empty text for the language.
    // Identifiers follow after " - ", joined by ", ", and a help address follows a blank line. For
    // example, 500 asked in "nl" finds no "nl" entry, so the 500 text is kept and the identifiers
    // still follow.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // Non-text identifiers are dropped ([1,"A",null,"B"] gives "A, B") and a single text
        // counts as a one-item list. An empty text keeps the status text but still adds the help
        // address. A non-object body or language member gives only the status text, and the
        // unknown status 418 gives the generic text.
        EXPECT_EQ(resolve_backend_http_error_message(c.status, c.body, c.language), c.expected);
    }
}

TEST(BackendResponse, StatusAndBodyRules) {
    // deep32 puts 31 arrays inside the outer object (32 levels) and deep33 one more, so the
    // parser's depth limit lies exactly between them.
    std::string deep32(31, '['), deep33(32, '[');
    deep32 = "{\"a\":" + deep32 + std::string(31, ']') + "}";
    deep33 = "{\"a\":" + deep33 + std::string(32, ']') + "}";
    struct Case {
        int status;
        std::string body;
        std::string message;  // empty: accepted
        int httpStatus;
    } cases[] = {
        {200, "", "Empty server response", 0},
        {500, "", "Empty server response", 0},
        {200, "[]", "Couldn't find json object", 0},
        {200, R"({"a":)", "Couldn't parse the server response", 0},
        {200, R"({"a":1,})", "Couldn't parse the server response", 0},
        {200, R"({"a":1 /* c */})", "Couldn't parse the server response", 0},
        {200, deep33, "Couldn't parse the server response", 0},
        {200, deep32, "", 0},
        {300, R"({"a":1})", "", 0},
        {301, R"({"a":1})", "Unexpected server error. Please retry later.", 301},
        {199, R"({"a":1})", "Unexpected server error. Please retry later.", 199},
    };
    // The body is checked before the status: an empty body fails the same way under 500 as under
    // 200, with HTTP status 0. A parsed object is then judged by status: 200 through 300 pass (300
    // included), while 199 and 301 fail and carry their status. Trailing commas and comments are
    // rejected as non-strict JSON. The detail code thrown is the one passed in (7).
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        HttpResponse r{c.body, c.status};
        if (c.message.empty()) {
            EXPECT_NO_THROW(interpretBackendResponse(r, 7, "en"));
        } else {
            expectServerError([&] { interpretBackendResponse(r, 7, "en"); }, c.message, 7,
                              c.httpStatus);
        }
    }
}

TEST(MeansAnswer, Variants) {
    struct Case {
        const char* body;
        bool wallet, eid;
    } cases[] = {
        {R"({"sessionId":"s"})", true, true},
        {R"({"sessionId":"s","means":[]})", false, false},
        {R"({"sessionId":"s","means":[{"mean":"eid"}]})", false, true},
        {R"({"sessionId":"s","means":[{"mean":"wallet","disabled":"true"}]})", true, false},
        {R"({"sessionId":"s","means":[{"mean":"wallet","disabled":true},{"mean":"eid"}]})", false,
         true},
        {R"({"sessionId":"s","means":[{"mean":"eid"},{"mean":"eid","disabled":true}]})", false,
         false},
        {R"({"sessionId":"s","means":[{"mean":"face"},{"mean":"wallet"}]})", true, false},
    };
    // A missing means list enables both means, while a present list enables only what it names.
    // "disabled" counts only as the bool true, so the text "true" leaves the wallet on. A later
    // entry for the same mean overrides an earlier one, and an unknown mean such as "face" is
    // ignored.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto m = readMeansAnswer(obj(c.body));
        EXPECT_EQ(m.sessionId, "s");
        EXPECT_EQ(m.walletEnabled, c.wallet);
        EXPECT_EQ(m.eidEnabled, c.eid);
    }
    // A non-object entry, a list given as an object, an entry without "mean" and a missing
    // sessionId all throw with detail 1.
    for (const char* bad :
         {R"({"sessionId":"s","means":["eid"]})", R"({"sessionId":"s","means":{"mean":"eid"}})",
          R"({"sessionId":"s","means":[{"disabled":false}]})", R"({"means":[]})"}) {
        SCOPED_TRACE(bad);
        expectServerError([&] { readMeansAnswer(obj(bad)); }, kInvalid, 1);
    }
}

TEST(PollAnswer, StatusesQrCodesAndPacing) {
    struct Case {
        const char* body;
        WalletPollStatus status;
        std::string qr;
        int timeLeft, retry;
    } cases[] = {
        {R"({"type":"SCAN_PENDING","qrCode":"iVBO","authTimeLeft":125,"retryAfter":50})",
         WalletPollStatus::ScanPending, "\x89PN", 125, 50},
        {R"({"type":"AUTHENTICATION_PENDING","qrCode":null})",
         WalletPollStatus::AuthenticationPending, "", 0, 0},
        {R"({"type":"AUTHENTICATED","authTimeLeft":"5","retryAfter":1e99})",
         WalletPollStatus::Authenticated, "", 0, 0},
        {R"({"type":"EXPIRED"})", WalletPollStatus::Expired, "", 0, 0},
        {R"({"type":"ABORTED","authTimeLeft":-3})", WalletPollStatus::Aborted, "", -3, 0},
    };
    // The type must match the upper-case names exactly, and qrCode is Base64-decoded, with null
    // giving empty bytes. authTimeLeft and retryAfter fall back to 0 when they are not an int (the
    // text "5", or 1e99), while negative numbers pass through unchanged.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto r = readPollAnswer(obj(c.body));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.qrCode, c.qr);
        EXPECT_EQ(r.authTimeLeft, c.timeLeft);
        EXPECT_EQ(r.retryAfter, c.retry);
    }
    // An unknown type (here only the case differs) and a non-text qrCode get their own messages
    // with detail 17; a missing type is the generic invalid member with detail 1.
    expectServerError([] { readPollAnswer(obj(R"({"type":"scan_pending"})")); },
                      "Invalid wallet poll status in server response", 17);
    expectServerError([] { readPollAnswer(obj(R"({"type":"SCAN_PENDING","qrCode":5})")); },
                      "Invalid qrCode value in wallet poll response", 17);
    expectServerError([] { readPollAnswer(obj(R"({"qrCode":"iVBO"})")); }, kInvalid, 1);
}

TEST(ExpirationTime, OffsetsAndRejections) {
    struct Case {
        const char* text;
        std::int64_t expected;  // -1: rejected
    } cases[] = {
        {"2026-01-31T12:00:00+0100", 1769857200},
        {"2026-01-31T12:00:00+01:00", 1769857200},
        {"2026-01-31T11:00:00Z", 1769857200},
        {"2026-01-31T11:00:00+0000", 1769857200},
        {"2026-01-31T05:30:00-0530", 1769857200},
        {"2024-02-29T00:00:00+0000", 1709164800},
        // A fraction of a second is dropped, not rounded.
        {"2026-01-31T12:00:00.000+0100", 1769857200},
        {"2026-01-31T12:00:00.999+0100", 1769857200},
        {"2026-01-31T11:00:00.5Z", 1769857200},
        {"2026-01-31T11:00:00.123456789+00:00", 1769857200},
        {"2026-01-31T12:00:00.+0100", -1},
        {"2026-01-31T12:00:00,5+0100", -1},
        {"2026-01-31T12:00:00.5", -1},
        {"2026-01-31T12:00:00.5x+0100", -1},
        {"2025-02-29T00:00:00+0000", -1},
        {"2026-01-31 12:00:00+0100", -1},
        {"2026-01-31T12:00:00", -1},
        {"2026-01-31T24:00:00+0100", -1},
        {"2026-01-31T12:00:00+0100 ", -1},
        {"2026-1-31T12:00:00+0100", -1},
        {"", -1},
    };
    // Worked example: 12:00 at +01:00 and 05:30 at -05:30 are both 11:00 UTC, so every offset form
    // gives 1769857200. The offset may be Z, ±hhmm or ±hh:mm, and a fraction needs at least one
    // digit after a dot. Refused: a comma, no offset, a space for T, hour 24, a trailing space, a
    // one-digit month, 29 February 2025 (not a leap year) and empty text.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        json::object answer{{"expirationTime", c.text}};
        if (c.expected < 0) {
            // On rejection, the detail code is whatever the caller passes; two values show it is
            // not fixed.
            for (int code : {4, 5}) {
                expectServerError([&] { parseExpirationTime(answer, code); },
                                  "Could not parse the session's expiration", code);
            }
        } else {
            EXPECT_EQ(parseExpirationTime(answer, 4), c.expected);
        }
    }
    // A non-text member is a type mismatch, so it gets the generic message with detail 1 rather
    // than the date message.
    expectServerError([] { parseExpirationTime(obj(R"({"expirationTime":5})"), 4); }, kInvalid, 1);
}

TEST(AccountStatusAnswer, ActiveRulesDefaultsAndRefusal) {
    struct Case {
        const char* status;
        bool active;
    } cases[] = {{"ACTIVE", true},      {"active", true},     {"Active", true},
                 {"ACTIVE ", false},    {"ACTIVATED", false}, {"INACTIVE", false},
                 {"NO_ACCOUNT", false}, {"", false}};
    // status matches ACTIVE ignoring case but otherwise exactly, so a trailing space or a longer
    // word is not active. A missing canSign means allowed, a missing rrnr gives empty text, and
    // the full name is first and last name joined by one space.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        json::object answer{{"status", c.status}, {"firstName", "Émile"}, {"lastName", "Dupont"}};
        auto s = readAccountStatusAnswer(answer, "fr");
        EXPECT_EQ(s.active, c.active);
        EXPECT_TRUE(s.canSign);
        EXPECT_EQ(s.rrnr, "");
        EXPECT_EQ(s.fullName, "Émile Dupont");
    }
    // canSign false with a reason becomes a refusal, not a server error. The message is the reason
    // code, ": " and the description in the requested language, with NOT_ALLOWED, detail 14 and
    // status 200.
    auto refusal = obj(R"({"status":"ACTIVE","firstName":"A","lastName":"B","rrnr":"123",
        "canSign":false,"reason":{"code":"R12","descriptions":{"fr":"Compte bloqué","en":"Blocked"}}})");
    try {
        readAccountStatusAnswer(refusal, "fr");
        FAIL() << "no exception";
    } catch (const UserNotAllowedException& e) {
        EXPECT_EQ(e.getMessage(), "R12: Compte bloqué");
        EXPECT_EQ(e.code(), NOT_ALLOWED);
        EXPECT_EQ(e.detailCode(), 14);
        EXPECT_EQ(e.responseStatus(), 200);
    }
    // The same refusal without a description for the requested language is an invalid answer
    // instead.
    expectServerError([&] { readAccountStatusAnswer(refusal, "nl"); }, kInvalid, 1);
    // canSign false without a reason, a reason without a code, a missing lastName and a missing
    // status are all invalid answers with detail 1.
    for (
        const char* broken :
        {R"({"status":"ACTIVE","firstName":"A","lastName":"B","canSign":false})",
         R"({"status":"ACTIVE","firstName":"A","lastName":"B","canSign":false,"reason":{"descriptions":{"fr":"x"}}})",
         R"({"status":"ACTIVE","firstName":"A","canSign":true})",
         R"({"firstName":"A","lastName":"B"})"}) {
        SCOPED_TRACE(broken);
        expectServerError([&] { readAccountStatusAnswer(obj(broken), "fr"); }, kInvalid, 1);
    }
}

TEST(LanguageCodes, FromTheInterfaceLanguage) {
    EXPECT_EQ(languageCode(AppLanguage::Dutch), "nl");
    EXPECT_EQ(languageCode(AppLanguage::French), "fr");
    EXPECT_EQ(languageCode(AppLanguage::German), "de");
    EXPECT_EQ(languageCode(AppLanguage::English), "en");
    // A value outside the listed languages falls back to English.
    EXPECT_EQ(languageCode(static_cast<AppLanguage>(9)), "en");
}

}  // namespace
}  // namespace ovik::pcsign
