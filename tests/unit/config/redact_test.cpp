/*
 * Checks redactJsonPayload, which replaces the value after any listed key with the string
 * "redacted" and leaves the rest of the text byte for byte. The table rows pin down key matching
 * (case ignored, the whole quoted key followed by a colon) and how far a value reaches: strings
 * with escapes, numbers, literals, and nested objects or arrays with brackets inside strings. They
 * also cover what is left alone when a value is empty or unterminated. Further tests run every key
 * from redactedJsonKeys, parse a realistic body with Boost.JSON to confirm it stays valid, and
 * cover the fallback and very large values.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cctype>
#include <string>
#include <string_view>
#include <utility>

#include "config/file_logger.h"

namespace ovik::pcsign {
namespace {

struct RedactCase {
    const char* name;
    std::string input;
    std::string expected;
};

class RedactRules : public ::testing::TestWithParam<RedactCase> {};

// Comparison is exact, so each row also pins the whitespace: only the value token is swapped, and
// in "rrn" : 123 , the spaces on both sides remain.
TEST_P(RedactRules, ReplacesExactlyTheListedValues) {
    EXPECT_EQ(redactJsonPayload(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedactRules,
    ::testing::Values(
        RedactCase{"Empty", "", ""},
        RedactCase{"NumberKeepsSurroundingSpace", R"({"rrn" : 123 , "x": 2})",
                   R"({"rrn" : "redacted" , "x": 2})"},
        RedactCase{"KeyCaseIgnored", R"({"Hash": "abc", "HASHTOSIGN": "def"})",
                   R"({"Hash": "redacted", "HASHTOSIGN": "redacted"})"},
        RedactCase{"NoColonLeftAlone", R"(["hash", "signature" , 1])",
                   R"(["hash", "signature" , 1])"},
        RedactCase{"EmptyArrayKept", R"({"signatures": [], "certificateChain": [ ]})",
                   R"({"signatures": [], "certificateChain": [ ]})"},
        RedactCase{"LongerKeyUntouched", R"({"hashes": "x", "rrnrx": 1, "xhash": 2})",
                   R"({"hashes": "x", "rrnrx": 1, "xhash": 2})"},
        RedactCase{"ArrayReplacedWhole", R"({"certificateChain": ["a", "b]"], "n": 1})",
                   R"({"certificateChain": "redacted", "n": 1})"},
        RedactCase{"NestedObjectWithBracesInStrings",
                   R"({"clientData": {"a": {"b": "}"}, "c": [1, {"d": "{"}]}, "k": 1})",
                   R"({"clientData": "redacted", "k": 1})"},
        RedactCase{"EscapesInString", R"({"firstName": "Jo\"hn\\", "x": "\\"})",
                   R"({"firstName": "redacted", "x": "\\"})"},
        RedactCase{"UnterminatedStringLeftAlone", R"({"lastName": "abc)", R"({"lastName": "abc)"},
        RedactCase{"UnterminatedArrayLeftAlone", R"({"signatures": ["a", )",
                   R"({"signatures": ["a", )"},
        RedactCase{"EmptyValueLeftAlone", R"({"rrn": , "rrnr":})", R"({"rrn": , "rrnr":})"},
        RedactCase{"LiteralsReplaced", R"({"signature": null, "qrCode": true, "bytes": -1.5e3})",
                   R"({"signature": "redacted", "qrCode": "redacted", "bytes": "redacted"})"},
        RedactCase{"ValueRunsToEndOfText", R"("nationalNumber":  42 )",
                   R"("nationalNumber":  "redacted" )"},
        RedactCase{"EveryOccurrenceInArrays", R"([{"hash":"a"},{"HASH":"b"},{"hash" :"c"}])",
                   R"([{"hash":"redacted"},{"HASH":"redacted"},{"hash" :"redacted"}])"},
        RedactCase{"KeyNameAsValueIsNoKey", R"({"note": "hash", "x": "rrn"})",
                   R"({"note": "hash", "x": "rrn"})"},
        RedactCase{"NeedleInsideReplacedValueGone", R"({"hash": "\"rrn\": 1", "rrn": 2})",
                   R"({"hash": "redacted", "rrn": "redacted"})"},
        RedactCase{"Utf8Kept", R"({"naam": "Éloïse", "last_name": "Müller"})",
                   R"({"naam": "Éloïse", "last_name": "redacted"})"},
        RedactCase{"WhitespaceAroundColon", "{\"hash\"\n\t:\r\n \"abc\"\n}",
                   "{\"hash\"\n\t:\r\n \"redacted\"\n}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every key the program redacts, as a string, a number and a structured value, and in another case.
TEST(Redact, EveryListedKeyIsRedacted) {
    // An empty list would let the loop pass without checking anything.
    ASSERT_FALSE(redactedJsonKeys().empty());
    for (std::string_view listed : redactedJsonKeys()) {
        const std::string key(listed);
        std::string upper = key;
        // The upper-case copy checks that key matching ignores case.
        for (char& c : upper) {
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        }
        // Each key is tried with a string, a number and a nested object holding an array, the
        // value shapes the scanner must skip whole.
        for (const auto& [name, value] :
             {std::pair{key, R"("secret")"}, {key, "12345"}, {upper, R"({"a": ["b"]})"}}) {
            const std::string in = R"({"keep": "v", ")" + name + R"(": )" + value + "}";
            EXPECT_EQ(redactJsonPayload(in), R"({"keep": "v", ")" + name + R"(": "redacted"})")
                << in;
        }
    }
}

// Parsing both texts proves the output is still valid JSON and that redaction changes values only,
// never removing members; keys nested in arrays and objects are redacted too.
TEST(Redact, RealisticBodyStaysValidJsonWithTheSameMembers) {
    const std::string body = R"({
  "documents": [{"name": "a.pdf", "bytes": "JVBERi0xLjQK", "hash": "3q2+7w=="}],
  "signingCertificate": "MIIC", "certificateChain": ["MIIB", "MIIA"],
  "user": {"firstName": "Ann", "lastName": "Korvel", "rrn": 66000000601, "lang": "nl"},
  "hashAlgorithmOID": "2.16.840.1.101.3.4.2.1", "clientData": {"nonce": "abc"}, "count": 3
})";
    const std::string out = redactJsonPayload(body);
    const auto in = boost::json::parse(body);
    const auto red = boost::json::parse(out);
    ASSERT_TRUE(red.is_object());
    for (const auto& [k, v] : in.as_object()) {
        EXPECT_TRUE(red.as_object().contains(k)) << k;
    }
    EXPECT_EQ(red.at("signingCertificate"), "redacted");
    EXPECT_EQ(red.at("certificateChain"), "redacted");
    EXPECT_EQ(red.at("clientData"), "redacted");
    EXPECT_EQ(red.at("count"), 3);
    EXPECT_EQ(red.at_pointer("/documents/0/bytes"), "redacted");
    EXPECT_EQ(red.at_pointer("/documents/0/name"), "a.pdf");
    EXPECT_EQ(red.at_pointer("/user/rrn"), "redacted");
    EXPECT_EQ(red.at_pointer("/user/lang"), "nl");
    // The raw values must not survive anywhere in the output text, not only under their keys.
    EXPECT_EQ(out.find("Korvel"), std::string::npos);
    EXPECT_EQ(out.find("66000000601"), std::string::npos);
}

// A body built so that every value scan runs to its end would cost time quadratic in its size;
// such a body is dropped whole instead of being logged.
TEST(Redact, PathologicalBodyFallsBackToTheFixedText) {
    std::string body;
    // Each of the 200000 repetitions opens an array that never closes, so every value scan would
    // run to the end of the 1600000-byte text.
    for (int i = 0; i < 200000; ++i) {
        body += R"("hash":[)";
    }
    EXPECT_EQ(redactJsonPayload(body), R"({"logPayload":"redacted"})");
}

TEST(Redact, LargeBase64MemberIsReplaced) {
    // 4 << 20 gives 4194304 characters in one string value, which must still come back as a single
    // "redacted".
    std::string body = R"({"name": "doc.pdf", "bytes": ")" + std::string(4 << 20, 'A') + R"("})";
    EXPECT_EQ(redactJsonPayload(body), R"({"name": "doc.pdf", "bytes": "redacted"})");
}

}  // namespace
}  // namespace ovik::pcsign
