// Request bodies and their local checks, identifiers and headers, and the update check's version
// rules.
#include <gtest/gtest.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>

#include "core/errors.h"
#include "backend/auth_api.h"
#include "backend/http_client.h"
#include "backend/sign_api.h"
#include "backend/update_check.h"

namespace ovik::pcsign {
namespace {

// Runs f and requires an InternalErrorException with exactly this message; the request builders
// throw this type when they refuse their input.
template <class F>
void expectInternal(F&& f, const std::string& message) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const InternalErrorException& e) {
        EXPECT_EQ(e.getMessage(), message);
    }
}

// The algorithm OID follows the hash length: 32, 48 and 64 bytes give the SHA-256, SHA-384 and
// SHA-512 identifiers. Each hash is sent in Base64 next to its label, in the given order, and
// non-ASCII labels pass through unchanged. clientData comes first, followed by the session.
TEST(ConsentRequest, AlgorithmByHashSizeAndOrder) {
    std::vector<SignHashData> three{{std::string(32, 'a'), "one.pdf"},
                                    {std::string(32, 'b'), "twee é.pdf"},
                                    {std::string(32, 'c'), "drei.pdf"}};
    auto body = consentDataRequestBody("S1", three);
    EXPECT_EQ(
        body,
        R"({"clientData":")" + getClientData() +
            R"(","authSessionId":"S1","hashAlgorithmOID":"2.16.840.1.101.3.4.2.1",)"
            R"("hashesToSign":[{"label":"one.pdf","hash":"YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE="},)"
            R"({"label":"twee é.pdf","hash":"YmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmI="},)"
            R"({"label":"drei.pdf","hash":"Y2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2NjY2M="}]})");
    EXPECT_NE(
        consentDataRequestBody("S", {{std::string(48, 'x'), ""}}).find("2.16.840.1.101.3.4.2.2"),
        std::string::npos);
    EXPECT_NE(
        consentDataRequestBody("S", {{std::string(64, 'x'), ""}}).find("2.16.840.1.101.3.4.2.3"),
        std::string::npos);
    // An empty list, hashes of differing lengths and any other length (20 bytes here) are all
    // refused locally.
    expectInternal([] { consentDataRequestBody("S", {}); }, "No hashes to sign");
    expectInternal(
        [] {
            consentDataRequestBody("S", {{std::string(32, 'x'), ""}, {std::string(48, 'x'), ""}});
        },
        "Hashes must be of the same size");
    expectInternal(
        [] {
            consentDataRequestBody("S", {{std::string(20, 'x'), ""}});
        },
        "Unsupported hash size");
}

// eid holds only the non-empty parts, each in Base64, and wallet appears only when there is a poll
// session; both may be present together. With all three empty there is nothing to send.
TEST(ConsentAndSignRequest, PayloadRules) {
    struct Case {
        const char *cert, *sig, *poll;
        const char* expected;  // null: refused locally
    } cases[] = {
        {"", "", "", nullptr},
        {"", "\x01", "", R"({"consentSessionId":"C","eid":{"signature":"AQ=="}})"},
        {"\x02", "", "", R"({"consentSessionId":"C","eid":{"authenticationCertificate":"Ag=="}})"},
        {"\x02", "\x01", "",
         R"({"consentSessionId":"C","eid":{"authenticationCertificate":"Ag==","signature":"AQ=="}})"},
        {"", "", "P", R"({"consentSessionId":"C","wallet":{"pollSessionId":"P"}})"},
        {"\x02", "", "P",
         R"({"consentSessionId":"C","eid":{"authenticationCertificate":"Ag=="},"wallet":{"pollSessionId":"P"}})"},
    };
    for (const auto& c : cases) {
        if (!c.expected) {
            expectInternal([&] { consentAndSignRequestBody("C", c.cert, c.sig, c.poll); },
                           "Missing signature payload");
        } else {
            EXPECT_EQ(consentAndSignRequestBody("C", c.cert, c.sig, c.poll), c.expected);
        }
    }
}

// All 200 ids must differ and match the version-4 layout. Index 19 is the variant digit, and all
// four values must turn up; with uniform variants, the chance of one never appearing in 200 draws
// is about 4×(3/4)^200.
TEST(Identifiers, CorrelationIdIsAVersion4Uuid) {
    std::regex shape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    std::set<char> variants;
    for (int i = 0; i < 200; ++i) {
        newCorrelationId();
        auto id = currentCorrelationId();
        ASSERT_TRUE(std::regex_match(id, shape)) << id;
        variants.insert(id[19]);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
    EXPECT_EQ(variants.size(), 4u);  // all of 8, 9, a, b occur
}

// Exactly five headers, in this order, and the correlation header carries the id from the latest
// newCorrelationId call. The client type must contain the kernel release from uname as " (build
// ...)" and must end with ", 64-bit edition" exactly on x86_64 and aarch64 machines.
TEST(Identifiers, HeadersInOrder) {
    newCorrelationId();
    auto h = buildRequestHeaders();
    ASSERT_EQ(h.size(), 5u);
    EXPECT_EQ(h[0], "User-Agent: scrivo middleware");
    EXPECT_EQ(h[1], "X-Client-Type: " + clientTypeText());
    EXPECT_EQ(h[2], "X-Client-Version: 1.1.29.826");
    EXPECT_EQ(h[3], "X-Correlation-ID: " + currentCorrelationId());
    EXPECT_EQ(h[4], "Content-Type: application/json");
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    auto type = clientTypeText();
    EXPECT_NE(type.find(std::string(" (build ") + u.release + ")"), std::string::npos) << type;
    EXPECT_EQ(type.ends_with(", 64-bit edition"),
              std::string(u.machine) == "x86_64" || std::string(u.machine) == "aarch64");
}

// Prints the token when asked to by the test below (a child run of this program).
TEST(Identifiers, ClientDataChild) {
    // Skipped in normal runs; with the variable set, the child prints its token on stdout for
    // childToken to pick up.
    if (!std::getenv("SCRIVO_PRINT_CLIENT_DATA")) {
        GTEST_SKIP() << "runs only as the child of ClientDataIsStablePerRunAndNewPerRun";
    }
    std::printf("TOKEN=%s\n", getClientData().c_str());
}

// Starts this test program again through /proc/<pid>/exe, filtered to the child test, and reads
// its stdout. The 12 characters after "TOKEN=" are kept, which leaves out the newline. If popen
// fails or no line matches, the result is empty and the caller's size check fails.
std::string childToken() {
    std::string cmd = "SCRIVO_PRINT_CLIENT_DATA=1 /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=Identifiers.ClientDataChild 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::string token;
    char line[256];
    while (p && std::fgets(line, sizeof line, p)) {
        std::string s = line;
        if (s.rfind("TOKEN=", 0) == 0) {
            token = s.substr(6, 12);
        }
    }
    if (p) {
        pclose(p);
    }
    return token;
}

// The token is 12 alphanumeric characters and stays the same across calls within one process; two
// fresh processes must give different tokens.
TEST(Identifiers, ClientDataIsStablePerRunAndNewPerRun) {
    auto token = getClientData();
    ASSERT_EQ(token.size(), 12u);
    for (char c : token) {
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    }
    EXPECT_EQ(getClientData(), token);
    auto a = childToken(), b = childToken();
    ASSERT_EQ(a.size(), 12u);
    EXPECT_NE(a, b);
}

// Missing components count as zero, a "-" suffix and leading spaces are ignored, and empty text
// equals "0". Components compare as numbers, so 1.10 is above 1.9; only the sign is checked in
// this table.
TEST(Versions, CompareTable) {
    struct Case {
        const char *a, *b;
        int sign;
    } cases[] = {{"1.2", "1.2.0", 0},    {"1.10", "1.9", 1},           {"2-beta", "2", 0},
                 {"1.2-beta", "1.2", 0}, {"1.1.29.826", "1.1.30", -1}, {" 3.1", "3.1", 0},
                 {"", "0", 0},           {"1.2.", "1.2", 0},           {"10.0", "6.1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        auto r = compareVersions(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
    }
    // The result is the difference of the first unequal components: 5 - 2 = 3.
    EXPECT_EQ(compareVersions("1.5", "1.2"), 3);
    // An empty component or a non-numeric one throws std::invalid_argument.
    for (const char* bad : {"1.beta", "1..2", ".1", "x"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(compareVersions(bad, "1.0"), std::invalid_argument);
    }
}

// Wraps release objects in the path the evaluator reads: platforms, windows, components, vaveviri,
// releases.
std::string versionsFile(const std::string& releases) {
    return R"({"platforms":{"windows":{"components":{"vaveviri":{"releases":[)" + releases +
           "]}}}}}";
}

// Builds one release. max is left out when empty, which leaves the OS range open above. Each link
// is "E" or "F" plus the version, so a test can tell which release and which language were taken.
std::string release(const std::string& min, const std::string& max, const std::string& version,
                    const std::string& suggest, const std::string& force) {
    std::string os = R"("min":")" + min + "\"";
    if (!max.empty()) {
        os += R"(,"max":")" + max + "\"";
    }
    return R"({"osVersion":{)" + os + R"(},"version":")" + version +
           R"(","autoUpgrade":{"suggestIfBelow":")" + suggest + R"(","forceIfBelow":")" + force +
           R"("},"links":{"locales":{"en":"E)" + version + R"(","fr":"F)" + version + R"("}}})";
}

TEST(Versions, FileSelectsTheReleaseAndTheStatus) {
    auto twoRanges = versionsFile(release("10.0", "10.0", "1.3.0", "1.0", "1.0") + "," +
                                  release("6.1", "", "1.1.29.900", "1.0", "1.0"));
    auto win10 = evaluateVersionsFile(twoRanges, "1.1.29.826", "10.0", "en");
    EXPECT_EQ(win10.version, "1.3.0");
    EXPECT_EQ(win10.link, "E1.3.0");
    auto win7 = evaluateVersionsFile(twoRanges, "1.1.29.826", "6.1", "fr");
    EXPECT_EQ(win7.version, "1.1.29.900");
    EXPECT_EQ(win7.link, "F1.1.29.900");
    EXPECT_EQ(evaluateVersionsFile(twoRanges, "1.1.29.826", "11.0", "en").version, "1.1.29.900");
    auto none = evaluateVersionsFile(twoRanges, "1.1.29.826", "5.0", "en");
    EXPECT_EQ(none.status, UpdateState::UpToDate);
    EXPECT_EQ(none.version, "");

    struct Case {
        const char *version, *suggest, *force;
        UpdateState expected;
    } cases[] = {
        {"1.2", "1.0", "1.1.30", UpdateState::Unsupported},
        {"1.2", "1.2", "1.1.29.826", UpdateState::Important},
        {"1.1.29.827", "1.0", "1.0", UpdateState::Available},
        {"1.1.29.826", "1.0", "1.0", UpdateState::UpToDate},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.force);
        auto s =
            evaluateVersionsFile(versionsFile(release("0.0", "", c.version, c.suggest, c.force)),
                                 "1.1.29.826", "10.0", "en");
        EXPECT_EQ(s.status, c.expected);
    }
}

// Empty or non-object bodies, a mistyped platforms, a bad version or OS version, a non-text max, a
// release missing members, a non-object release and releases given as an object all become a
// ServerException with detail 16.
TEST(Versions, UnreadableFilesAreServerErrors) {
    const std::string good = release("0.0", "", "1.2", "1.0", "1.0");
    for (std::string body :
         {std::string(""), std::string("[]"), std::string("{\"platforms\":5}"),
          versionsFile(release("0.0", "", "1.beta", "1.0", "1.0")),
          versionsFile(release("10..2", "", "1.2", "1.0", "1.0")),
          versionsFile(R"({"osVersion":{"min":"0.0","max":7}})"),
          versionsFile(R"({"osVersion":{"min":"0.0"},"version":"1"})"), versionsFile("5"),
          std::string(
              R"({"platforms":{"windows":{"components":{"vaveviri":{"releases":{}}}}}})")}) {
        SCOPED_TRACE(body);
        try {
            evaluateVersionsFile(body, "1.1.29.826", "10.0", "en");
            FAIL() << "accepted";
        } catch (const ServerException& e) {
            EXPECT_EQ(e.getMessage(), "Couldn't parse the server response");
            EXPECT_EQ(e.detailCode(), 16);
        }
    }
    // A language without a link is a missing member too.
    EXPECT_THROW(evaluateVersionsFile(versionsFile(good), "1.1.29.826", "10.0", "nl"),
                 ServerException);
}

}  // namespace
}  // namespace ovik::pcsign
