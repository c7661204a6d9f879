// The virtual reader client against the test service on real pipes: connection reuse, reconnects,
// the "no free slot" answer, error statuses, broken replies and a service that is not there.
#include <future>
#include <thread>

#include "core/errors.h"
#include "platform/pipe.h"
#include "sim_fixture.h"
#include "tests/support/case_name.h"
#include "tests/support/eventually.h"
#include "vcard_certs.h"

namespace ovik::pcsign {
namespace {

using namespace vcardtest;
using std::chrono::milliseconds;

// Returns the message of the InternalErrorException that fn throws, so a test can compare texts.
// If fn returns normally, the test is marked failed and an empty string comes back, which also
// fails the caller's comparison. Any other exception passes through to the test.
template <class Fn>
std::string internalError(Fn fn) {
    try {
        fn();
    } catch (const InternalErrorException& e) {
        return e.getMessage();
    }
    ADD_FAILURE() << "no InternalErrorException";
    return {};
}

using VReaderClientTest = SimTest;

// The two inserts differ in their last flag (false, then true), which the recorded requests show
// as diw=0 and diw=1. One connection for three requests shows that the pipe opened by the first
// insert is reused. Ejecting a leaves b as the only card.
TEST_F(VReaderClientTest, FirstRequestOpensThePipeAndTheNextReusesIt) {
    std::string a = signingCert("1");
    std::string b = signingCert("2");
    EXPECT_FALSE(client.connected());
    client.requestInsert(a, "sub", "root", false);
    EXPECT_TRUE(client.connected());
    client.requestInsert(b, "", "", true);
    client.eject(a);
    EXPECT_EQ(sim->stat("connections"), 1);
    EXPECT_EQ(requests(),
              (std::vector<std::string>{"insert:" + tp(a) + ":diw=0", "insert:" + tp(b) + ":diw=1",
                                        "eject:" + tp(a)}));
    EXPECT_EQ(cards(), "ok 1 " + tp(b));
}

// The restart drops the pipe the client still holds. The next write fails once, the client
// reconnects, and the count of connections becomes two. The restarted service no longer holds the
// first card, so b is the only one listed.
TEST_F(VReaderClientTest, ServiceRestartedBetweenRequestsIsReconnected) {
    client.requestInsert(signingCert("1"), "", "", false);
    ASSERT_TRUE(sim->ok("restart"));
    LogMark mark;
    std::string b = signingCert("2");
    client.requestInsert(b, "", "", false);
    EXPECT_EQ(sim->stat("connections"), 2);
    EXPECT_EQ(cards(), "ok 1 " + tp(b));
    EXPECT_EQ(countLines(mark.since(), "Writing to the vcard pipe failed"), 1) << mark.since();
}

TEST_F(VReaderClientTest, ServiceDownForAWhileIsWaitedFor) {
    // A short delay between attempts lets many connect attempts fit into the time the service is
    // down.
    client.setOptions([] {
        auto o = fastOptions();
        o.retryDelay = milliseconds(20);
        return o;
    }());
    client.requestInsert(signingCert("1"), "", "", false);
    // The restart command runs on its own thread so that the insert below can be issued while the
    // service is away. get() waits for the command's answer.
    auto restarted = std::async(std::launch::async, [&] { return sim->command("restart 200"); });
    // Without this wait, the insert could still reach the old service before it went away, and no
    // connect attempt would fail.
    ASSERT_TRUE(testing::eventually([] { return !platform::openPipe("ovik_vreader_pipe"); }))
        << "the service never went away";
    LogMark mark;
    std::string b = signingCert("2");
    client.requestInsert(b, "", "", false);
    EXPECT_EQ(restarted.get(), "ok");
    EXPECT_EQ(cards(), "ok 1 " + tp(b));
    // At least two failed connects followed by success shows that the client kept retrying until
    // the service came back.
    EXPECT_GE(countLines(mark.since(), "Connecting to the vcard pipe failed"), 2) << mark.since();
}

// After three inserts, the simulator answers the fourth with no free slot. The request count of
// four shows that this answer is not retried. The connection stays open and is reused once
// eject("") has freed the slots, so there is still only one connection at the end.
TEST_F(VReaderClientTest, NoFreeSlotFailsAfterOneAttemptAndKeepsTheConnection) {
    for (int i = 0; i < 3; ++i) {
        client.requestInsert(signingCert(std::to_string(i)), "", "", false);
    }
    LogMark mark;
    EXPECT_THROW(client.requestInsert(signingCert("fourth"), "", "", false),
                 NoAvailableSlotsException);
    EXPECT_EQ(sim->stat("requests"), 4);
    EXPECT_TRUE(client.connected());
    EXPECT_EQ(countLines(mark.since(), "[ERROR] No slots available"), 1);
    EXPECT_FALSE(mark.contains("Vcard inserted"));
    client.eject("");
    client.requestInsert(signingCert("fourth"), "", "", false);
    EXPECT_EQ(sim->stat("connections"), 1);
}

// With four attempts allowed and the fault answering error status 3 to every attempt, each failure
// drops the connection and the next attempt opens a new one. That gives equal counts of requests
// and connections, and the client is left disconnected when the error is thrown.
TEST_F(VReaderClientTest, ErrorStatusIsRetriedOnAFreshConnectionThenReported) {
    client.setOptions(fastOptions(4));
    ASSERT_TRUE(sim->ok("fault status 3 0"));
    LogMark mark;
    EXPECT_EQ(internalError([&] { client.requestInsert(signingCert("1"), "", "", false); }),
              "The virtual reader returned error");
    EXPECT_EQ(sim->stat("requests"), 4);
    EXPECT_EQ(sim->stat("connections"), 4);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(countLines(mark.since(), "[ERROR] The virtual reader returned error 3\r\n"), 4);

    // One bad answer is followed by a good one.
    ASSERT_TRUE(sim->ok("fault status 3 1"));
    // The first attempt gets the single bad answer and the second succeeds, taking the request
    // count from four to six.
    client.requestInsert(signingCert("2"), "", "", false);
    EXPECT_EQ(sim->stat("requests"), 6);
}

// An empty thumbprint goes out as "-" and removes every card. The debug line ends right after the
// colon because the name is empty.
TEST_F(VReaderClientTest, EmptyEjectIsSentEmptyAndEjectsEveryCard) {
    client.requestInsert(signingCert("1"), "", "", false);
    client.requestInsert(signingCert("2"), "", "", false);
    LogMark mark;
    client.eject("");
    EXPECT_EQ(requests().back(), "eject:-");
    EXPECT_EQ(cards(), "ok 0");
    EXPECT_TRUE(mark.contains("[DEBUG] Vcard ejected: \r\n"));
}

// Pairs a simulator fault command with the error line the client must log when it hits that fault.
struct OneFault {
    const char* fault;
    const char* logged;
};

class VReaderOneFaultTest : public SimTest, public ::testing::WithParamInterface<OneFault> {};

// Each fault spoils exactly one attempt, so recovery costs one extra request and one extra
// connection, and logs one error line.
TEST_P(VReaderOneFaultTest, IsRecoveredOnTheNextAttempt) {
    // Each fault answers at once; the limit only bounds a healthy reply, which a loaded machine
    // running the sanitizers may keep waiting well past a second.
    client.setOptions([] {
        auto o = fastOptions();
        o.replyTimeout = milliseconds(10000);
        return o;
    }());
    ASSERT_TRUE(sim->ok(GetParam().fault));
    LogMark mark;
    std::string der = signingCert("1");
    client.requestInsert(der, "", "", false);
    EXPECT_EQ(cards(), "ok 1 " + tp(der));
    EXPECT_EQ(sim->stat("requests"), 2);
    EXPECT_EQ(sim->stat("connections"), 2);
    EXPECT_EQ(countLines(mark.since(), std::string("[ERROR] ") + GetParam().logged + "\r\n"), 1)
        << mark.since();
}

// caseName turns each fault command into a valid test-case name.
INSTANTIATE_TEST_SUITE_P(
    Faults, VReaderOneFaultTest,
    ::testing::Values(OneFault{"fault close", "Reading from the virtual reader failed"},
                      OneFault{"fault raw 0a7f", "Parsing failed"},
                      OneFault{"fault raw 0a0378797a", "De-serializing failed; unexpeced type"},
                      OneFault{"fault status 11", "The virtual reader returned error 11"}),
    [](const auto& info) { return testsupport::caseName(info.param.fault); });

// A service that takes every request and never answers costs one reply limit, not one per attempt:
// the request fails after its first attempt and the stuck connection is dropped.
TEST_F(VReaderClientTest, ReplyThatNeverComesEndsTheRequestAfterOneAttempt) {
    client.setOptions([] {
        auto o = fastOptions(30);
        o.replyTimeout = milliseconds(200);
        return o;
    }());
    ASSERT_TRUE(sim->ok("fault noreply 0"));
    LogMark mark;
    EXPECT_EQ(internalError([&] { client.requestInsert(signingCert("1"), "", "", false); }),
              "Reading from the virtual reader failed");
    EXPECT_EQ(sim->stat("requests"), 1);
    EXPECT_FALSE(client.connected());
    EXPECT_EQ(countLines(mark.since(), "[ERROR] Reading from the virtual reader failed\r\n"), 1)
        << mark.since();

    // Once the service answers again, the next request reconnects and succeeds.
    ASSERT_TRUE(sim->ok("fault clear"));
    std::string der = signingCert("2");
    client.requestInsert(der, "", "", false);
    EXPECT_EQ(cards(), "ok 1 " + tp(der));
    // The connection dropped after the missing reply was the first; the reconnect is the second.
    EXPECT_EQ(sim->stat("connections"), 2);
}

struct BadReply {
    const char* hex;
    const char* text;
};

class VReaderBadReplyTest : public SimTest, public ::testing::WithParamInterface<BadReply> {};

// The bad reply is given on all three attempts, so every attempt fails and the exception carries
// the text of the last one. The request here is an eject, not an insert.
TEST_P(VReaderBadReplyTest, ToTheLastAttemptFailsWithItsText) {
    client.setOptions(fastOptions(3));
    ASSERT_TRUE(sim->ok(std::string("fault raw ") + GetParam().hex + " 0"));
    EXPECT_EQ(internalError([&] { client.eject(signingCert("1")); }), GetParam().text);
    EXPECT_EQ(sim->stat("requests"), 3);
}

// Any{type_url, value} written out: 0a len url 12 len value.
INSTANTIATE_TEST_SUITE_P(
    Replies, VReaderBadReplyTest,
    ::testing::Values(BadReply{"ffffffff", "Parsing failed"},
                      // type.googleapis.com/ovik.pcsign.SignHashReply
                      BadReply{"0a2d747970652e676f6f676c65617069732e636f6d2f6f76696b2e7063736967"
                               "6e2e5369676e486173685265706c79",
                               "De-serializing failed; unexpeced type"},
                      // t/ovik.pcsign.EjectVirtualCardReply with a value cut short
                      BadReply{"0a23742f6f76696b2e70637369676e2e456a6563745669727475616c43617264"
                               "5265706c7912020a05",
                               "De-serializing failed"}),
    [](const auto& info) { return testsupport::caseName(info.param.text); });

// Four threads each insert and then eject their own card ten times through the one client. That
// makes 4 × 10 × 2 = 80 requests, and the counts show they all share a single connection.
// "maxcards 100" lifts the slot limit so that concurrent inserts never get the no-slot answer.
TEST_F(VReaderClientTest, ConcurrentCallersEachGetTheirOwnReply) {
    ASSERT_TRUE(sim->ok("maxcards 100"));
    std::vector<std::string> ders;
    for (int i = 0; i < 4; ++i) {
        ders.push_back(signingCert(std::to_string(i)));
    }
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i) {
                try {
                    client.requestInsert(ders[t], "", "", false);
                    client.eject(ders[t]);
                } catch (const std::exception&) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(sim->stat("requests"), 80);
    EXPECT_EQ(sim->stat("connections"), 1);
    EXPECT_EQ(cards(), "ok 0");
}

// The program tries thirty times, 100 ms apart (about three seconds) before it gives up.
TEST(VReaderClientOptions, DefaultsAreThirtyAttemptsATenthOfASecondApart) {
    const VirtualReaderOptions defaults;
    EXPECT_EQ(defaults.pipeName, "ovik_vreader_pipe");
    EXPECT_EQ(defaults.attempts, 30);
    EXPECT_EQ(defaults.retryDelay, milliseconds(100));
    EXPECT_EQ(defaults.replyTimeout, milliseconds(10000));
}

// Resetting the simulator removes the service, so none of the thirty attempts can connect. Each
// failure logs one line. With 10 ms between attempts, the 29 gaps take at least 290 ms.
TEST_F(VReaderClientTest, MissingServiceIsTriedEveryAttemptWithTheDelayBetween) {
    sim.reset();
    auto options = fastOptions(30);
    options.retryDelay = milliseconds(10);
    client.setOptions(options);
    LogMark mark;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(internalError([&] { client.requestInsert(signingCert("1"), "", "", false); }),
              "Connecting to the vcard pipe failed");
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(countLines(mark.since(), "[ERROR] Connecting to the vcard pipe failed\r\n"), 30);
    EXPECT_GE(elapsed, 29 * options.retryDelay) << "the attempts were not spaced";
}

}  // namespace
}  // namespace ovik::pcsign
