// The HTTPS transport against the real test service: logging rules, statuses, proxies, trust,
// failures, concurrent calls and cookies.
#include <atomic>
#include <chrono>
#include <thread>

#include "backend/backend_response.h"
#include "backend_test.h"
#include "core/errors.h"

namespace ovik::pcsign::testing {
namespace {

using namespace std::chrono_literals;
// The service paths used below. Full exchanges on kPoll are logged quietly, with only error
// details, while those on kInfo are logged in full; kVersions is fetched by GET with an empty
// body.
constexpr char kPoll[] = "/srvremotesign/wallet/poll";
constexpr char kInfo[] = "/srvremotesign/auth/getSessionInfo";
constexpr char kVersions[] = "/sites/default/files/software/Rivazividozerurod.json";

class TransportTest : public BackendTest {
  protected:
    // Sends a POST with the standard request headers to the test service. The default body {"x":1}
    // serves tests that only look at the status or the log. Failures of the transport come back as
    // exceptions, not as a status.
    HttpResponse post(const std::string& path, const std::string& body = R"({"x":1})") {
        return httpRequest(service().host(), path, buildRequestHeaders(), body);
    }
};

// Log checks match fragments rather than whole lines, so timestamps or prefixes elsewhere on a
// line do not matter.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

TEST_F(TransportTest, QuietPollStillLogsErrorDetails) {
    // The fault makes the service answer 500 on the poll path. The 22 expected in the log is the
    // length of this fault body: {"en":{"text":"down"}} counts 22 characters.
    service().setFault({.path = kPoll, .status = 500, .body = R"({"en":{"text":"down"}})"});
    auto r = post(kPoll, R"({"pollSessionId":"p1"})");
    EXPECT_EQ(r.status, 500);
    auto log = newLog();
    // Quiet logging drops the request and response dumps, including any body text, yet the error
    // details below must still be written.
    EXPECT_FALSE(contains(log, "=== HTTP Request ==="));
    EXPECT_FALSE(contains(log, "=== HTTP Response ==="));
    EXPECT_FALSE(contains(log, "Body: "));
    EXPECT_TRUE(contains(log, "[ERROR] === HTTP ERROR DETAILS ==="));
    EXPECT_TRUE(contains(log, "HTTP Status: 500"));
    EXPECT_TRUE(contains(log, "Response body (22 bytes):"));
}

TEST_F(TransportTest, OtherPathsLogTheWholeExchange) {
    // The lengths expected below are of the exact bytes sent and received. {"sessionId":"s"} is 17
    // characters and {"level":"high"} is 16.
    service().setFault({.path = kInfo, .status = 200, .body = R"({"level":"high"})"});
    auto r = post(kInfo, R"({"sessionId":"s"})");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"level":"high"})");
    auto log = newLog();
    for (const char* line :
         {"[DEBUG] === HTTP Request ===", "[DEBUG] Headers:",
          "[DEBUG]   User-Agent: scrivo middleware", "[DEBUG] Body length: 17 bytes",
          "[DEBUG] === HTTP Response ===", "[DEBUG] Status: 200",
          "[DEBUG] Response body length: 16 bytes", "[DEBUG] HTTP request successful"}) {
        // Streaming the fragment names the one that is missing when a check fails.
        EXPECT_TRUE(contains(log, line)) << line;
    }
    EXPECT_FALSE(contains(log, "HTTP ERROR DETAILS"));
}

// Success is the inclusive range 200 to 300, so 300 still logs success while 301 does not. Every
// status, good or bad, is returned in the response rather than thrown.
TEST_F(TransportTest, StatusesOutside200To300AreLoggedAsErrorsAndReturned) {
    struct Case {
        int status;
        bool success;
    };
    for (Case c : {Case{200, true}, Case{204, true}, Case{300, true}, Case{301, false},
                   Case{404, false}, Case{503, false}}) {
        SCOPED_TRACE(c.status);
        service().setFault(
            {.path = kInfo, .status = c.status, .body = c.status == 204 ? nullptr : "{}"});
        // newLog keeps growing over the loop, so its size before each call marks where that call's
        // lines begin. Without substr, a success line from an earlier case would satisfy a later
        // case's check.
        auto before = newLog().size();
        auto r = post(kInfo);
        EXPECT_EQ(r.status, c.status);
        auto log = newLog().substr(before);
        EXPECT_EQ(contains(log, "HTTP request successful"), c.success);
        EXPECT_EQ(contains(log, "=== HTTP ERROR DETAILS ==="), !c.success);
    }
}

TEST_F(TransportTest, StandardHeadersReachTheService) {
    // A fresh correlation id is made first so the header can be compared with currentCorrelationId
    // afterwards. The service's cookie requirement is turned off because this test opens no
    // session before calling.
    newCorrelationId();
    service().configure({{"requireCookie", false}});
    post(kInfo, R"({"sessionId":"s"})");
    // lastRequest is the service's JSON record for the path: method, headers and body here, and a
    // count of calls in later tests.
    auto seen = service().lastRequest(kInfo);
    EXPECT_EQ(seen.at("method").as_string(), "POST");
    const auto& h = seen.at("headers").as_object();
    EXPECT_EQ(h.at("User-Agent").as_string(), "scrivo middleware");
    EXPECT_EQ(h.at("X-Client-Version").as_string(), "1.1.29.826");
    EXPECT_EQ(h.at("X-Correlation-ID").as_string(), currentCorrelationId());
    EXPECT_EQ(h.at("X-Client-Type").as_string(), clientTypeText());
    EXPECT_EQ(h.at("Content-Type").as_string(), "application/json");
}

TEST_F(TransportTest, EmptyBodyIsSentAsGet) {
    // With an empty body and no headers the transport issues a GET. The log then has no
    // body-length line.
    auto r = httpRequest(service().host(), kVersions, {}, "");
    EXPECT_EQ(r.status, 200);
    auto seen = service().lastRequest(kVersions);
    EXPECT_EQ(seen.at("method").as_string(), "GET");
    EXPECT_EQ(seen.at("body").as_string(), "");
    EXPECT_FALSE(contains(newLog(), "Body length:"));
}

TEST_F(TransportTest, BodiesAreLoggedRedacted) {
    service().setFault({.path = kInfo, .status = 200, .body = R"({"firstName":"Zoltan"})"});
    // Neither the certificate value sent nor the name in the answer may appear anywhere in the
    // log; only the marker word "redacted" must.
    post(kInfo, R"({"authenticationCertificate":"TUlJQ2VydGlmaWNhdGVCeXRlcw==","sessionId":"s"})");
    auto log = newLog();
    EXPECT_FALSE(contains(log, "TUlJQ2VydGlmaWNhdGVCeXRlcw=="));
    EXPECT_FALSE(contains(log, "Zoltan"));
    EXPECT_TRUE(contains(log, "redacted"));
}

TEST_F(TransportTest, ManualProxyWithEmptyTextGoesDirect) {
    auto& settings = Settings::get();
    settings.setProxyConfig(ProxyConfig::ManualProxy);
    // Manual mode with an empty proxy text makes no proxy address, so the call still goes straight
    // to the service.
    settings.setProxy("");
    EXPECT_EQ(httpRequest(service().host(), kVersions, {}, "").status, 200);
}

struct ProxyCase {
    // PrintTo makes gtest print the case name instead of raw bytes when a case fails.
    friend void PrintTo(const ProxyCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    ProxyConfig mode;
    bool envProxy;                // https_proxy points at the failing proxy
    std::string manual;           // the manual proxy text
    // The text FAILING in manual or in expectedMessage is replaced at run time by the address of
    // the refusing control port.
    std::string expectedMessage;  // empty: the request succeeds
};

class ProxyTest : public TransportTest, public ::testing::WithParamInterface<ProxyCase> {
  protected:
    // Environment proxies are process-wide and would leak into later tests. Both are therefore
    // removed after every case, whether or not that case set them.
    void TearDown() override {
        unsetenv("https_proxy");
        unsetenv("http_proxy");
    }
};

TEST_P(ProxyTest, ModeDecidesTheProxy) {
    const auto& c = GetParam();
    // The control port refuses CONNECT, so as a proxy it answers every tunnel with an error.
    const std::string failing = "127.0.0.1:" + std::to_string(service().controlPort());
    if (c.envProxy) {
        setenv("https_proxy", ("http://" + failing).c_str(), 1);
        setenv("http_proxy", ("http://" + failing).c_str(), 1);
    }
    auto& settings = Settings::get();
    settings.setProxyConfig(c.mode);
    // Only the exact text FAILING is swapped; any other manual text, including empty, is passed
    // through as it is.
    auto manual = c.manual == "FAILING" ? failing : c.manual;
    settings.setProxy(manual);
    // An empty expected message means the call must succeed with 200.
    if (c.expectedMessage.empty()) {
        EXPECT_EQ(httpRequest(service().host(), kVersions, {}, "").status, 200);
        return;
    }
    try {
        httpRequest(service().host(), kVersions, {}, "");
        FAIL() << "no exception";
    } catch (const ConnectivityException& e) {
        std::string expected = c.expectedMessage;
        if (auto p = expected.find("FAILING"); p != std::string::npos) {
            expected.replace(p, 7, failing);
        }
        EXPECT_EQ(e.getMessage(), expected);
        // Every failing mode gives the same detail code and CONNECTIVITY_ERROR, so only the
        // message tells the cases apart.
        EXPECT_EQ(e.detailCode(), 2018);
        EXPECT_EQ(e.code(), CONNECTIVITY_ERROR);
    }
}

// Each case's name becomes the test name suffix. In none_keeps_library_env, NoProxy with the
// environment proxy set still fails, but with the generic connectivity message rather than a proxy
// one.
INSTANTIATE_TEST_SUITE_P(
    Modes, ProxyTest,
    ::testing::Values(
        ProxyCase{"manual_unresolvable", ProxyConfig::ManualProxy, false, "proxy.invalid:3128",
                  "Invalid proxy server 'proxy.invalid:3128'"},
        ProxyCase{"manual_refusing", ProxyConfig::ManualProxy, false, "FAILING",
                  "Proxy server error returned by 'FAILING'"},
        ProxyCase{"manual_empty_ignores_nothing_of_env", ProxyConfig::ManualProxy, false, "", ""},
        ProxyCase{"none_keeps_library_env", ProxyConfig::NoProxy, true, "",
                  "We couldn't connect to the service. Check your internet connection and try "
                  "again."},
        ProxyCase{"system_from_environment", ProxyConfig::SystemProxy, true, "",
                  "Proxy server error returned by 'http://FAILING'"},
        ProxyCase{"system_without_proxy", ProxyConfig::SystemProxy, false, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransportTest, ProxyErrorCodeIsLogged) {
    auto& settings = Settings::get();
    settings.setProxyConfig(ProxyConfig::ManualProxy);
    settings.setProxy("127.0.0.1:" + std::to_string(service().controlPort()));
    EXPECT_THROW(httpRequest(service().host(), kVersions, {}, ""), ConnectivityException);
    // The refusing control port answers the tunnel with 403. The log must carry that status,
    // matched exactly as the transport writes it.
    EXPECT_TRUE(contains(newLog(), "[ERROR] Proxy server error 403 returned):"));
}

TEST_F(TransportTest, UntrustedServerIsAPeerFailure) {
    // The certificate check fails when the server's CA is not trusted. This is a PeerException
    // with code 2021 and a shorter message than connectivity failures carry.
    sim::TestService stranger;  // its own CA, which nothing trusts
    stranger.start();
    try {
        httpRequest(stranger.host(), kVersions, {}, "");
        FAIL() << "no exception";
    } catch (const PeerException& e) {
        EXPECT_EQ(e.getMessage(), "We couldn't connect to the service.");
        EXPECT_EQ(e.detailCode(), 2021);
    }
}

TEST_F(TransportTest, HostNameMismatchIsAPeerFailure) {
    sim::TestService misnamed;  // trusted, but its certificate names another host
    misnamed.start({"--tls-name", "DNS:elsewhere.invalid"});
    // Both CAs are joined into one bundle so that trust cannot be why the call fails, which leaves
    // only the host name mismatch.
    auto bundle = std::filesystem::path(misnamed.caPath()).parent_path() / "both.pem";
    {
        std::ofstream out(bundle);
        std::ifstream a(service().caPath()), b(misnamed.caPath());
        out << a.rdbuf() << b.rdbuf();
    }
    setenv("SCRIVO_EXTRA_CA", bundle.c_str(), 1);
    // The client is shut down and set up again so that the new SCRIVO_EXTRA_CA takes effect before
    // the request.
    shutdownHttpClient();
    ASSERT_TRUE(initHttpClient());
    EXPECT_THROW(httpRequest(misnamed.host(), kVersions, {}, ""), PeerException);
    // The same trust accepts a server whose certificate names the host asked for.
    EXPECT_EQ(httpRequest(service().host(), kVersions, {}, "").status, 200);
    // These steps restore what later tests rely on: the extra CA is again only the main service's,
    // and the client is rebuilt with it.
    std::filesystem::remove(bundle);
    setenv("SCRIVO_EXTRA_CA", service().caPath().c_str(), 1);
    shutdownHttpClient();
    ASSERT_TRUE(initHttpClient());
}

TEST_F(TransportTest, RefusedConnectionAndDroppedAnswerAreConnectivityFailures) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop);
        // Nothing listens on loopback port 1, so the connection is refused. In the second round
        // the service accepts and then drops the kInfo call; both rounds must give the same
        // connectivity message and code 2018.
        std::string host = "127.0.0.1:1";
        if (drop) {
            service().setFault({.path = kInfo, .drop = true});
            host = service().host();
        }
        try {
            httpRequest(host, kInfo, buildRequestHeaders(), "{}");
            FAIL() << "no exception";
        } catch (const ConnectivityException& e) {
            EXPECT_EQ(e.getMessage(),
                      "We couldn't connect to the service. Check your internet connection and try "
                      "again.");
            EXPECT_EQ(e.detailCode(), 2018);
        }
    }
}

TEST_F(TransportTest, SlowServiceTimesOut) {
    // The limit is short and the delay applies to one answer only (times = 1). The final 30s bound
    // shows the call ended far sooner than the 60s delay, with room left for a slow machine.
    setHttpTimeout(300ms);
    // The answer would take a minute; the limit ends the call long before.
    service().setFault({.path = kInfo, .status = 200, .body = "{}", .delayMs = 60000, .times = 1});
    auto start = std::chrono::steady_clock::now();
    try {
        post(kInfo);
        FAIL() << "no exception";
    } catch (const TimeoutException& e) {
        EXPECT_EQ(
            e.getMessage(),
            "Processing is taking longer than expected. Close the application and try again.");
        EXPECT_EQ(e.detailCode(), 2019);
        EXPECT_EQ(e.code(), TIMEOUT);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// A call held by a slow answer does not hold up a call of another thread: each transfer has a
// handle of its own, and the later call is answered while the earlier still waits.
TEST_F(TransportTest, ConcurrentCallsDoNotQueueBehindASlowOne) {
    service().setFault({.path = kInfo, .status = 200, .body = "{}", .delayMs = 20000, .times = 1});
    // release is installed only on the slow thread, so aborting it ends that call and no other.
    TransferAbort release;
    // slowEnded is atomic because the main thread reads it while the slow thread may be setting
    // it.
    std::atomic<bool> slowEnded{false};
    std::exception_ptr slowFailure;
    std::thread slow([&] {
        const ScopedTransferAbort installed(release);
        try {
            post(kInfo);
        } catch (...) {
            slowFailure = std::current_exception();
        }
        slowEnded = true;
    });
    // This waits up to 10s until the service has counted the slow request, so the quick call
    // surely starts while the slow one is held.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (service().lastRequest(kInfo).at("count").as_int64() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(service().lastRequest(kInfo).at("count").as_int64(), 1);

    int quickStatus = 0;
    std::thread quick([&] { quickStatus = post(kVersions, "").status; });
    quick.join();
    EXPECT_EQ(quickStatus, 200);
    // slowEnded still being false proves the quick answer arrived while the slow call was in
    // flight.
    EXPECT_FALSE(slowEnded) << "the quick call was answered only after the slow one";

    release.abort();  // the slow call is not waited for here
    slow.join();
    // The aborted call must end with an exception, not with the delayed answer.
    EXPECT_TRUE(slowFailure);
    // Both handles are back in the pool and serve the next calls, with the session's cookies.
    EXPECT_EQ(post(kVersions, "").status, 200);
}

// A worker that was walked away from: its call in flight ends long before the slow answer, and
// a call it tries afterwards never reaches the service. Calls on other threads are not touched.
TEST_F(TransportTest, AnAbortedThreadsCallsEndAtOnceAndNoLaterCallIsSent) {
    // kDelay mirrors delayMs below. The aborted call must take under a fifth of it, that is 3s.
    constexpr auto kDelay = 15s;
    service().setFault({.path = kInfo, .status = 200, .body = "{}", .delayMs = 15000, .times = 1});
    TransferAbort abort;
    std::exception_ptr inFlight, later;
    std::chrono::steady_clock::duration took{};
    std::thread worker([&] {
        const ScopedTransferAbort installed(abort);
        const auto start = std::chrono::steady_clock::now();
        try {
            post(kInfo);
        } catch (...) {
            inFlight = std::current_exception();
        }
        took = std::chrono::steady_clock::now() - start;
        // The abort flag installed on this thread stays set after the call, so the next call on
        // this thread is refused.
        EXPECT_TRUE(transferAborted());
        try {
            // kPoll has no fault and has not been called yet. Its count staying at 0 therefore
            // shows this call was never sent.
            post(kPoll);
        } catch (...) {
            later = std::current_exception();
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (service().lastRequest(kInfo).at("count").as_int64() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    abort.abort();
    worker.join();
    EXPECT_LT(took, kDelay / 5) << "the library reports progress about once a second";
    for (const auto& thrown : {inFlight, later}) {
        ASSERT_TRUE(thrown);
        EXPECT_THROW(std::rethrow_exception(thrown), UserCancelledException);
    }
    EXPECT_EQ(service().lastRequest(kPoll).at("count").as_int64(), 0) << "nothing sent after";
    // The main thread installed no ScopedTransferAbort, so it sees no abort.
    EXPECT_FALSE(transferAborted()) << "this thread has no signal installed";
    // Only that an answer arrives is checked, not which status the service gives.
    EXPECT_GT(post(kInfo).status, 0) << "the shared handle works on for everyone else";
}

TEST_F(TransportTest, CookiesOfTheServiceAreSentBackUntilTheHandleGoes) {
    // getMeans opens a session, and the cookie the service sets (SRVSESSION) is kept by the handle
    // and sent with the next call.
    auto means =
        httpRequest(service().host(), "/srvremotesign/auth/getMeans", buildRequestHeaders(),
                    R"({"clientData":"abcdefghijkl","level":"high"})");
    ASSERT_EQ(means.status, 200);
    auto sessionId = parseStrictJson(means.body)->at("sessionId").as_string();
    std::string body = R"({"sessionId":")" + std::string(sessionId) + R"("})";
    auto info = post(kInfo, body);
    EXPECT_EQ(info.status, 200) << info.body;
    auto seen = service().lastRequest(kInfo);
    auto cookie = seen.at("headers").as_object().if_contains("Cookie");
    ASSERT_NE(cookie, nullptr);
    EXPECT_NE(cookie->as_string().find("SRVSESSION="), std::string::npos);

    // A new handle starts with an empty cookie store.
    shutdownHttpClient();
    ASSERT_TRUE(initHttpClient());
    // A fresh handle sends no cookie, and the service then rejects the same session id with 401.
    EXPECT_EQ(post(kInfo, body).status, 401);
}

TEST_F(TransportTest, NoHandleIsAnInternalError) {
    // Once the client is shut down, every call throws InternalErrorException. The client is set up
    // again at the end so later tests have a handle.
    shutdownHttpClient();
    try {
        post(kInfo);
        FAIL() << "no exception";
    } catch (const InternalErrorException& e) {
        EXPECT_EQ(e.getMessage(), "Network library not initialized");
    }
    ASSERT_TRUE(initHttpClient());
}

}  // namespace
}  // namespace ovik::pcsign::testing
