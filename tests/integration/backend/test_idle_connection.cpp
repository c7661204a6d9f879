// A kept-alive connection that the service closed while the client was idle must not fail the
// next request: the demo saw exactly that after a pause longer than the service's idle limit.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "backend_test.h"
#include "core/errors.h"
#include "tests/support/eventually.h"

namespace ovik::pcsign::testing {
namespace {

using namespace std::chrono_literals;
constexpr char kInfo[] = "/srvremotesign/auth/getSessionInfo";

// True once a local TCP connection to the port sits in CLOSE_WAIT: the peer has closed its end
// and we have not. That is the state the client's cached connection is in after the idle limit.
bool closedByPeer(int port) {
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state;
        f >> slot >> local >> remote >> state;
        auto colon = remote.find(':');
        if (colon != std::string::npos &&
            std::stoi(remote.substr(colon + 1), nullptr, 16) == port && state == "08") {
            return true;
        }
    }
    return false;
}

bool waitForClosedByPeer(int port) {
    return eventually([&] { return closedByPeer(port); }, 20s, 20ms);
}

// A second service whose idle limit is one second, and the client trusting it for the test's
// span; the shared service and its trust come back afterwards.
class IdleConnectionTest : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        short_.start({"--keep-alive-timeout", "1"});
        short_.configure({{"requireCookie", false}});
        shutdownHttpClient();
        setenv("SCRIVO_EXTRA_CA", short_.caPath().c_str(), 1);
        ASSERT_TRUE(initHttpClient());
    }
    void TearDown() override {
        shutdownHttpClient();
        setenv("SCRIVO_EXTRA_CA", service().caPath().c_str(), 1);
        initHttpClient();
        short_.stop();
    }

    HttpResponse call(const std::string& body) {
        return httpRequest(short_.host(), kInfo, buildRequestHeaders(), body);
    }

    sim::TestService short_;
};

TEST_F(IdleConnectionTest, EveryRequestAfterTheServiceClosedTheIdleConnectionSucceeds) {
    short_.setFault({.path = kInfo, .status = 200, .body = R"({"level":"high"})"});
    ASSERT_EQ(call(R"({"sessionId":"s"})").status, 200);
    // The library counts each silent reconnect, so one closed connection is not enough: a long
    // run meets many of them.
    constexpr int kPauses = 8;
    for (int i = 0; i < kPauses; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(waitForClosedByPeer(short_.port())) << "the service kept the connection";
        HttpResponse again;
        ASSERT_NO_THROW(again = call(R"({"sessionId":"s"})")) << newLog();
        EXPECT_EQ(again.status, 200);
        EXPECT_EQ(again.body, R"({"level":"high"})");
    }
    EXPECT_EQ(short_.lastRequest(kInfo).at("count").as_int64(), kPauses + 1);
}
}  // namespace
}  // namespace ovik::pcsign::testing
