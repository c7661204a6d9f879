#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "client/scrivo_client.h"
#include "ipc/base64.h"
#include "ipc/channels.h"
#include "ipc/listener_service.h"
#include "platform/pipe.h"
#include "tests/integration/ipc/fake_app.h"
#include "tests/support/cert_factory.h"
#include "tests/support/eventually.h"
#include "tests/support/runtime_dir.h"

using namespace ovik::pcsign;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBusy = "scrivo is busy with another action, please finalize it first.";
const std::string kInternal = "scrivo internal error";

class Listener : public ::testing::Test {
  protected:
    void start(ListenerOptions options = {}) {
        options.report = [this](const std::string& line) {
            std::lock_guard lock(reportMutex);
            reports.push_back(line);
        };
        listener = std::make_unique<ListenerService>(machine, app, options);
        listener->start();
        ASSERT_TRUE(listener->servingAppPipe());
    }
    void TearDown() override {
        if (listener) {
            listener->stop();
        }
    }
    std::vector<std::string> reported() {
        std::lock_guard lock(reportMutex);
        return reports;
    }
    // Sends raw bytes on the application pipe and returns the reply, or nullopt when the
    // connection closed without one.
    std::optional<std::string> rawExchange(const std::string& bytes) {
        auto c = platform::openPipe("scrivoapp");
        EXPECT_TRUE(c);
        c->write(bytes);
        auto r = c->read();
        if (r.status != platform::PipeReadStatus::Ok) {
            return std::nullopt;
        }
        return r.message;
    }

    testsupport::PrivateRuntimeDir dir;
    state::StateMachine machine;
    testsupport::FakeApp app{machine};
    std::unique_ptr<ListenerService> listener;
    std::mutex reportMutex;
    std::vector<std::string> reports;
};

TEST_F(Listener, RetrievalAnswersWithTheCertificateDocument) {
    app.setCertificate(OvikCertificate::create(
        ovik::pcsign::testing::selfSignedDer("Alice", "11000000101"), 12, "SUBCA", "ROOTCA"));
    start();
    auto r = client::retrieveSignCertificate(99);
    ASSERT_TRUE(r.reached);
    EXPECT_EQ(r.code, OK);
    EXPECT_EQ(r.message, "");
    EXPECT_EQ(r.json, certificateDocument(app.certificate()->der, "SUBCA", "ROOTCA", 12));
    EXPECT_EQ(app.windowHandles(), std::vector<std::uint64_t>{99});

    app.setCertificate(nullptr);  // a retrieval that ends without a certificate
    r = client::retrieveSignCertificate(0);
    EXPECT_EQ(r.code, OK);
    EXPECT_EQ(r.json, R"({"signingCertificate":"","maxSignatures":0,"certificateChain":[]})");
}

TEST_F(Listener, FlowOutcomesBecomeStatusCodesWithEmptyDocuments) {
    struct Case {
        std::function<void()> end;
        Code code;
    } cases[] = {
        {[&] { app.post(state::action_cancelled{}); }, CANCELLED},
        {[&] { app.post(state::action_failed{SERVER_ERROR}); }, SERVER_ERROR},
        {[&] { app.post(state::action_failed{NO_SLOTS_AVAILABLE}); }, NO_SLOTS_AVAILABLE},
    };
    start();
    for (const auto& c : cases) {
        app.onRetrieve([&](bool) { c.end(); });
        auto r = client::retrieveSignCertificate(0);
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.message, "");
        EXPECT_EQ(r.json, "");
    }
}

TEST_F(Listener, BulkSigningReturnsOneSignaturePerDocument) {
    start();
    auto r = client::bulkSign("CERT", {{"h0", "a.pdf"}, {"h1", "b.pdf"}});
    ASSERT_TRUE(r.reached);
    EXPECT_EQ(r.code, OK);
    EXPECT_EQ(r.json, signaturesDocument({"sig:h0", "sig:h1"}));

    app.onSigning([&](const BulkSignData&) { app.post(state::action_failed{CARD_ERROR}); });
    r = client::bulkSign("CERT", {{"h0", "a.pdf"}});
    EXPECT_EQ(r.code, CARD_ERROR);
    EXPECT_EQ(r.json, "");
}

// Common tools wrap Base64 at 64 or 76 columns. A wrapped SHA-512 digest must reach the signing
// flow whole (cut at the first line end it would be 48 bytes, signed as SHA-384); any other stray
// character still ends the text.
TEST_F(Listener, BulkRequestsWithLineWrappedBase64ReachTheFlowWhole) {
    std::string digest;
    for (int i = 0; i < 64; ++i) {
        digest += static_cast<char>(i * 7 + 1);
    }
    const std::string encoded = base64Encode(digest);  // 88 characters
    // As JSON text: line ends and tabs are written as escapes.
    const std::string wrapped = encoded.substr(0, 64) + "\\r\\n" + encoded.substr(64) + "\\n";
    const std::string spaced = encoded.substr(0, 30) + " \\t " + encoded.substr(30);
    struct Case {
        std::string certificate, hash;  // as written in the JSON text
        std::string expectedCertificate, expectedHash;
    } cases[] = {
        {"QUJD\\r\\nRA==", wrapped, "ABCD", digest},
        {"QU JD\\tRA", spaced, "ABCD", digest},
        {"QUJD!!", "AAEC!!AAEC", "ABC", std::string("\0\1\2", 3)},
        {"QUJD\\u000bRA==", "AAEC-AAEC", "ABC", std::string("\0\1\2", 3)},  // no other space
    };
    std::mutex seenMutex;
    std::vector<BulkSignData> seen;
    app.onSigning([&](const BulkSignData& work) {
        {
            std::lock_guard lock(seenMutex);
            seen.push_back(work);
        }
        app.post(state::signatures_ready{{"s"}});
    });
    start();
    for (const auto& c : cases) {
        auto r = client::bulkSignJson(R"({"version":"1","certificate_base64":")" + c.certificate +
                                      R"(","signData":[{"hash_base64":")" + c.hash +
                                      R"(","docName":"a.pdf"}]})");
        ASSERT_TRUE(r.reached) << c.hash;
        EXPECT_EQ(r.code, OK) << c.hash;
    }
    std::lock_guard lock(seenMutex);
    ASSERT_EQ(seen.size(), std::size(cases));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(cases[i].hash);
        EXPECT_EQ(seen[i].certificate, cases[i].expectedCertificate);
        ASSERT_EQ(seen[i].docs.size(), 1u);
        EXPECT_EQ(seen[i].docs[0].hash, cases[i].expectedHash);
    }
}

TEST_F(Listener, MalformedBulkRequestsAreInternalErrors) {
    start();
    const char* documents[] = {
        R"({"certificate_base64":"QUJD","signData":[]})",  // no version
        R"({"version":"1","signData":[]})",                // no certificate
        R"({"version":"1","certificate_base64":"QUJD","signData":[{"hash_base64":"AA=="}]})",
        "not json",
        // Nothing to sign: refused before any window, as the other malformed requests.
        R"({"version":"1","certificate_base64":"QUJD","signData":[]})",
    };
    for (const char* doc : documents) {
        auto r = client::bulkSignJson(doc);
        ASSERT_TRUE(r.reached) << doc;
        EXPECT_EQ(r.code, INTERNAL_ERROR) << doc;
        EXPECT_EQ(r.message, kInternal);
        EXPECT_EQ(r.json, "");
    }
    EXPECT_EQ(app.flowsStarted, 0);
}

// A signing whose result does not pair one non-empty signature with each document is no success,
// whatever the flow reported.
TEST_F(Listener, SignatureListThatDoesNotMatchTheDocumentsIsNoSuccess) {
    const Signatures lists[] = {{"s1"}, {"s1", "s2", "s3"}, {}};
    std::atomic<std::size_t> served{0};
    app.onSigning([&](const BulkSignData&) { app.post(state::signatures_ready{lists[served++]}); });
    start();
    for (const Signatures& list : lists) {
        auto r = client::bulkSign("CERT", {{"h0", "a.pdf"}, {"h1", "b.pdf"}});
        ASSERT_TRUE(r.reached);
        EXPECT_EQ(r.code, INTERNAL_ERROR) << list.size();
        EXPECT_EQ(r.json, "");
    }
    EXPECT_EQ(served, std::size(lists));
}

TEST_F(Listener, BusyAfterTheLastRetryWhenTheRunningActionDoesNotEnd) {
    ListenerOptions options;
    options.busyRetries = 5;
    options.busyRetryDelay = 20ms;
    start(options);
    app.onRetrieve([](bool) {});
    app.post(state::retrieve_requested{&app, nullptr, 0, false});  // the tray's retrieval runs on

    auto begin = Clock::now();
    auto r = client::retrieveSignCertificate(0);
    auto elapsed = Clock::now() - begin;
    EXPECT_EQ(r.code, BUSY);
    EXPECT_EQ(r.message, kBusy);
    EXPECT_EQ(r.json, "");
    EXPECT_EQ(app.stillBusy, 6);  // the first try and five retries
    EXPECT_GE(elapsed, 5 * 20ms);
}

// The retry count and pause are injected above; the defaults make the fifteen seconds.
TEST(ListenerOptions, DefaultsRetryAHundredAndFiftyTimesATenthOfASecondApart) {
    ListenerOptions defaults;
    EXPECT_EQ(defaults.busyRetries, 150);
    EXPECT_EQ(defaults.busyRetryDelay, 100ms);
    EXPECT_EQ(defaults.reconnectDelay, 1000ms);
    EXPECT_EQ(defaults.appPipe, "scrivoapp");
    EXPECT_EQ(defaults.readerSignPipe, "ovik_vreader_pipe2");
}

TEST_F(Listener, BusyAtOnceWhileSigning) {
    start();
    app.onSigning([](const BulkSignData&) {});  // the signing never ends
    app.post(state::sign_requested{&app, nullptr, {}});
    auto begin = Clock::now();
    auto r = client::retrieveSignCertificate(0);
    EXPECT_EQ(r.code, BUSY);
    EXPECT_EQ(r.message, kBusy);
    EXPECT_LT(Clock::now() - begin, 10s);  // no retries: far from the 15 s of a busy answer
    EXPECT_EQ(app.stillBusy, 0);
}

TEST_F(Listener, ARequestClosesTheRunningDialogAndIsThenServed) {
    start();
    app.cancelOnStillBusy = true;
    app.post(state::account_requested{&app, nullptr});
    auto r = client::retrieveSignCertificate(0);
    EXPECT_EQ(r.code, OK);
    EXPECT_GE(app.stillBusy, 1);
}

TEST_F(Listener, BadClientsDoNotWedgeThePipe) {
    ListenerOptions options;
    options.clientReadTimeout = 200ms;
    start(options);

    {  // connects, writes nothing, closes
        auto c = platform::openPipe("scrivoapp");
        ASSERT_TRUE(c);
    }
    EXPECT_EQ(client::retrieveSignCertificate(0).code, OK);

    // A message one byte over the limit is not served; the next client is.
    EXPECT_EQ(rawExchange(std::string(platform::kPipeMessageMax + 1, 'x')), std::nullopt);
    // Garbage, an unexpected type, a value that does not parse: closed without a reply.
    EXPECT_EQ(rawExchange("garbage"), std::nullopt);
    EXPECT_EQ(rawExchange(ipc::pack(SignHashRequest())), std::nullopt);
    google::protobuf::Any bad;
    bad.set_type_url("x/ovik.pcsign.BulkSignRequest");
    bad.set_value("\x12\x09short");
    EXPECT_EQ(rawExchange(bad.SerializeAsString()), std::nullopt);

    {  // connects and says nothing while holding the connection
        auto c = platform::openPipe("scrivoapp");
        ASSERT_TRUE(c);
        EXPECT_EQ(client::retrieveSignCertificate(0).code, OK);
    }
    EXPECT_EQ(client::retrieveSignCertificate(0).code, OK);

    auto lines = reported();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "InstanceThread: client disconnected.\n");
    EXPECT_EQ(lines[1], "InstanceThread ReadFile failed, GLE=" + std::to_string(EMSGSIZE) + ".\n");
    EXPECT_EQ(lines[2], "InstanceThread ReadFile failed, GLE=" + std::to_string(ETIMEDOUT) + ".\n");
}

TEST_F(Listener, AMessageOfExactlyTheLimitIsServed) {
    start();
    RetrieveSignCertificateRequest request;
    request.set_hwnd(1);
    std::string bytes = ipc::pack(request);
    // Pad with an unknown field (number 15) until the envelope is exactly 65,536 bytes.
    std::size_t pad = platform::kPipeMessageMax - bytes.size();
    for (;;) {
        RetrieveSignCertificateRequest padded = request;
        padded.GetReflection()->MutableUnknownFields(&padded)->AddLengthDelimited(
            15, std::string(pad, 'p'));
        bytes = ipc::pack(padded);
        if (bytes.size() <= platform::kPipeMessageMax) {
            break;
        }
        pad -= bytes.size() - platform::kPipeMessageMax;
    }
    ASSERT_EQ(bytes.size(), platform::kPipeMessageMax);
    auto reply = rawExchange(bytes);
    ASSERT_TRUE(reply);
    auto unpacked = ipc::unpack<RetrieveSignCertificateReply>(*reply);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(std::get<RetrieveSignCertificateReply>(unpacked.message).status().code(), OK);
}

// A client that sends a second message before reading its reply still reads the reply: closing a
// connection with unread messages would otherwise report "connection reset" to it first.
TEST_F(Listener, ClientThatSentTwoMessagesReadsItsReplyFirst) {
    start();
    // The first retrieval ends only once both messages are sent: answered at once, the connection
    // could be closed before the second write.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    app.onRetrieve([this, released](bool) {
        released.wait();
        app.post(state::certificate_retrieved{app.certificate()});
    });
    RetrieveSignCertificateRequest request;
    request.set_hwnd(7);
    auto c = platform::openPipe("scrivoapp");
    ASSERT_TRUE(c);
    const bool firstSent = c->write(ipc::pack(request)) > 0;
    const bool secondSent = c->write(ipc::pack(request)) > 0;
    release.set_value();
    ASSERT_TRUE(firstSent && secondSent);
    // The next client is served only once this connection is closed.
    EXPECT_EQ(client::retrieveSignCertificate(0).code, OK);

    auto r = c->read();
    ASSERT_EQ(r.status, platform::PipeReadStatus::Ok) << r.errorCode;
    auto reply = ipc::unpack<RetrieveSignCertificateReply>(r.message);
    ASSERT_TRUE(reply);
    EXPECT_EQ(std::get<RetrieveSignCertificateReply>(reply.message).status().code(), OK);
    EXPECT_EQ(c->read().status, platform::PipeReadStatus::Disconnected);
    EXPECT_EQ(app.windowHandles(), (std::vector<std::uint64_t>{7, 0}));  // the second not served
}

TEST(ClientLibrary, ReportsThreeWhenScrivoIsNotRunning) {
    testsupport::PrivateRuntimeDir dir;
    EXPECT_EQ(ovik_retrieve_sign_cert(0), 3);
    EXPECT_FALSE(client::retrieveSignCertificate(0).reached);
}

// The virtual reader service's side of the reader signing pipe.
class ReaderService {
  public:
    ReaderService() : server_(platform::createPipeServer("ovik_vreader_pipe2")) {}
    explicit operator bool() const { return server_ != nullptr; }
    bool accept() {
        conn_ = server_->accept();
        return conn_ != nullptr;
    }
    void stop() { server_->shutdown(); }
    std::optional<SignHashReply> sign(const std::string& hash, const std::string& certificate) {
        SignHashRequest request;
        request.set_hash(hash);
        request.set_certificate(certificate);
        return send(ipc::pack(request));
    }
    std::optional<SignHashReply> send(const std::string& bytes) {
        conn_->write(bytes);
        auto r = conn_->read();
        if (r.status != platform::PipeReadStatus::Ok) {
            return std::nullopt;
        }
        auto unpacked = ipc::unpack<SignHashReply>(r.message);
        if (!unpacked) {
            return std::nullopt;
        }
        return std::get<SignHashReply>(unpacked.message);
    }

  private:
    std::unique_ptr<platform::PipeServer> server_;
    std::unique_ptr<platform::PipeConnection> conn_;
};

TEST_F(Listener, ReaderSigningThreadRetriesUntilTheServiceComesThenServesRequestsInTurn) {
    ListenerOptions options;
    options.reconnectDelay = 100ms;
    // Shared: the thread may still count after this test's body has ended.
    auto missed = std::make_shared<std::atomic<int>>(0);
    options.readerPipeMissing = [missed] { ++*missed; };
    start(options);
    // The service is absent for a few attempts.
    ASSERT_TRUE(ovik::pcsign::testing::eventually([&] { return *missed >= 3; }));
    ReaderService service;
    ASSERT_TRUE(service);
    // A later attempt finds it; a thread that gave up would leave the accept waiting.
    auto accepted = std::async(std::launch::async, [&] { return service.accept(); });
    const bool found = accepted.wait_for(30s) == std::future_status::ready;
    if (!found) {
        service.stop();
    }
    ASSERT_TRUE(found) << "the thread stopped trying";
    ASSERT_TRUE(accepted.get());

    for (std::string hash : {"one", "two", "three"}) {
        auto reply = service.sign(hash, "CERT");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status().code(), OK);
        EXPECT_EQ(reply->signature(), "sig:" + hash);
    }

    app.onSigning([&](const BulkSignData&) { app.post(state::signatures_ready{{}}); });
    auto empty = service.sign("x", "CERT");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status().code(), INTERNAL_ERROR);
    EXPECT_EQ(empty->signature(), "");

    // Another message type closes the connection; the thread opens the pipe again.
    EXPECT_EQ(service.send(ipc::pack(BulkSignRequest())), std::nullopt);
    ASSERT_TRUE(service.accept());
    app.onSigning(
        [&](const BulkSignData& w) { app.post(state::signatures_ready{{w.docs[0].hash}}); });
    auto again = service.sign("back", "CERT");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->signature(), "back");
}

TEST_F(Listener, SignHashRequestIsServedWhileAnApplicationRequestWaits) {
    start();
    ReaderService service;
    ASSERT_TRUE(service.accept());

    // A retrieval from the application pipe runs and waits for the user...
    std::promise<void> retrievalStarted;
    app.onRetrieve([&](bool) { retrievalStarted.set_value(); });
    auto retrieval =
        std::async(std::launch::async, [] { return client::retrieveSignCertificate(0); });
    retrievalStarted.get_future().wait();

    // ...while the reader service asks for a signature: the retrieval's dialog is closed, the
    // retrieval ends as cancelled and the signature is made.
    app.cancelOnStillBusy = true;
    auto reply = service.sign("h", "CERT");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status().code(), OK);
    EXPECT_EQ(reply->signature(), "sig:h");
    EXPECT_EQ(retrieval.get().code, CANCELLED);
}

TEST_F(Listener, ASignHashRequestDuringABulkSigningIsBusyAtOnce) {
    start();
    ReaderService service;
    ASSERT_TRUE(service.accept());
    std::promise<void> signingStarted;
    app.onSigning([&](const BulkSignData&) { signingStarted.set_value(); });
    auto bulk = std::async(std::launch::async, [] { return client::bulkSign("C", {{"h", "a"}}); });
    signingStarted.get_future().wait();

    auto begin = Clock::now();
    auto reply = service.sign("h", "CERT");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status().code(), BUSY);
    EXPECT_EQ(reply->status().message(), kBusy);
    EXPECT_LT(Clock::now() - begin, 10s);  // no retries: far from the 15 s of a busy answer

    app.post(state::signatures_ready{{"s"}});
    EXPECT_EQ(bulk.get().code, OK);
}

}  // namespace
