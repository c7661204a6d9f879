#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "client/scrivo_client.h"
#include "ipc/base64.h"
#include "ipc/channels.h"
#include "ipc/listener_service.h"
#include "platform/pipe.h"
#include "tests/integration/ipc/fake_app.h"
#include "tests/support/runtime_dir.h"
#include "tests/support/test_cert.h"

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
    app.setCertificate(OvikCertificate::create(testsupport::makeTestCertificate("Alice", "850101"),
                                               12, "SUBCA", "ROOTCA"));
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

TEST_F(Listener, MalformedBulkRequestsAreInternalErrors) {
    start();
    const char* documents[] = {
        R"({"certificate_base64":"QUJD","signData":[]})",  // no version
        R"({"version":"1","signData":[]})",                // no certificate
        R"({"version":"1","certificate_base64":"QUJD","signData":[{"hash_base64":"AA=="}]})",
        "not json",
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
    EXPECT_LT(elapsed, 5 * 20ms + 2s);
}

TEST_F(Listener, BusyAfterAboutFifteenSecondsWithTheDefaults) {
    start();
    app.post(state::account_requested{&app, nullptr});  // the account dialog stays open
    auto begin = Clock::now();
    auto r = client::retrieveSignCertificate(0);
    auto elapsed = Clock::now() - begin;
    EXPECT_EQ(r.code, BUSY);
    EXPECT_EQ(app.stillBusy, 151);
    EXPECT_GE(elapsed, 15s);
    EXPECT_LT(elapsed, 20s);
}

TEST_F(Listener, BusyAtOnceWhileSigning) {
    start();
    app.onSigning([](const BulkSignData&) {});  // the signing never ends
    app.post(state::sign_requested{&app, nullptr, {}});
    auto begin = Clock::now();
    auto r = client::retrieveSignCertificate(0);
    EXPECT_EQ(r.code, BUSY);
    EXPECT_EQ(r.message, kBusy);
    EXPECT_LT(Clock::now() - begin, 1s);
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

TEST_F(Listener, ReaderSigningThreadRetriesOncePerSecondThenServesRequestsInTurn) {
    start();
    std::this_thread::sleep_for(1500ms);  // the service is absent for a while
    ReaderService service;
    ASSERT_TRUE(service);
    auto begin = Clock::now();
    ASSERT_TRUE(service.accept());
    auto waited = Clock::now() - begin;
    EXPECT_LT(waited, 1200ms);  // the next attempt comes within a second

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
    EXPECT_LT(Clock::now() - begin, 1s);

    app.post(state::signatures_ready{{"s"}});
    EXPECT_EQ(bulk.get().code, OK);
}

}  // namespace
