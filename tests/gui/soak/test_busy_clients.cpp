// Many signing tools at once while scrivo is busy. While a signing runs, every client of the
// application pipe is refused BUSY without waiting for the signing; while a retrieval is stuck in
// a service call (no dialog to close), the reader service's SignHashRequest is refused BUSY after
// its retries, and the application pipe's clients wait their turn and are each served in order.
#include <gtest/gtest.h>

#include <barrier>
#include <future>
#include <sstream>
#include <thread>

#include "client/scrivo_client.h"
#include "sim/service/test_service.h"
#include "sim/vreader/vreader_fixture.h"
#include "tests/gui/soak/soak_rig.h"
#include "tests/support/eventually.h"

namespace ovik::pcsign::soak {
namespace {

using namespace std::chrono_literals;

constexpr int kClients = 20;
constexpr const char* kBusyText = "scrivo is busy with another action, please finalize it first.";

class BusyClients : public ::testing::Test {
  protected:
    // One scrivo for the whole suite: the settings of a test process are those of its first
    // folders. Each test leaves it serving.
    static void SetUpTestSuite() {
        try {
            rig_ = new Rig(SCRIVO_SHOT_DIR, false);
            rig_->prepareWallet();
        } catch (const std::exception& e) {
            failure_ = e.what();
        }
    }
    static void TearDownTestSuite() {
        delete rig_;
        rig_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(failure_.empty()) << failure_;
        rig_->service().configure({{"scanMs", 20}, {"confirmMs", 20}});
    }

    // How many times the wallet dialogs have polled the service so far.
    long polls() {
        auto last = rig_->service().lastRequest("/srvremotesign/wallet/poll");
        const auto* count = last.if_contains("count");
        return count ? count->to_number<long>() : 0;
    }

    // All clients start together; half ask for the certificate, half for a signature.
    std::vector<client::Result> askAtOnce() {
        std::barrier start(kClients);
        std::vector<std::future<client::Result>> asked;
        for (int i = 0; i < kClients; ++i) {
            asked.push_back(std::async(std::launch::async, [i, &start] {
                start.arrive_and_wait();
                if (i % 2 == 0) {
                    return client::retrieveSignCertificate(0);
                }
                return client::bulkSign(rig_->walletCertificate(), {{randomHash(), "x.pdf"}});
            }));
        }
        std::vector<client::Result> results;
        for (auto& a : asked) {
            results.push_back(a.get());
        }
        return results;
    }

    std::future<std::string> readerSign(const std::string& hash) {
        return std::async(std::launch::async, [hash] {
            return rig_->vreader().command(
                "sign " + toHex(hash) + " " + rig_->walletCertificateFile().string(), 300s);
        });
    }

    // The wallet app's user scans the code (a consent may not need it) and confirms.
    void confirmInTheApp() {
        try {
            rig_->service().control("/control/wallet", {{"step", "scan"}});
        } catch (const std::exception&) {
        }
        rig_->service().control("/control/wallet", {{"step", "confirm"}});
    }

    static Rig* rig_;
    static std::string failure_;
};

Rig* BusyClients::rig_ = nullptr;
std::string BusyClients::failure_;

TEST_F(BusyClients, WhileTheReaderServiceSignsEveryPipeClientIsRefusedAtOnce) {
    // The wallet app takes its time: the signing waits in the wallet dialog.
    rig_->service().configure({{"scanMs", 3600000}, {"confirmMs", 3600000}});
    const long before = polls();
    const std::string hash = randomHash();
    auto signing = readerSign(hash);
    ASSERT_TRUE(testing::eventually([&] { return polls() > before; }, 30s, 50ms))
        << "the signing's wallet dialog never polled\n"
        << rig_->logTail();

    for (const auto& r : askAtOnce()) {
        EXPECT_TRUE(r.reached);
        EXPECT_EQ(r.code, BUSY) << r.message;
        EXPECT_EQ(r.message, kBusyText);
        EXPECT_TRUE(r.json.empty());
    }
    // Refused without waiting for the signing, which is still in the wallet app's hands.
    EXPECT_EQ(signing.wait_for(0s), std::future_status::timeout);

    confirmInTheApp();
    std::istringstream answer(signing.get());
    std::string ok, code, signature;
    answer >> ok >> code >> signature;
    ASSERT_EQ(ok, "ok");
    EXPECT_EQ(code, "code=0");
    ASSERT_EQ(signature.rfind("signature=", 0), 0u);
    EXPECT_TRUE(verifies(rig_->walletCertificate(), hash, fromHex(signature.substr(10))));

    // Still serving.
    rig_->service().configure({{"scanMs", 20}, {"confirmMs", 20}});
    const client::Result next = client::bulkSign(rig_->walletCertificate(), {{hash, "again.pdf"}});
    EXPECT_EQ(next.code, OK) << next.message;
}

TEST_F(BusyClients, ARetrievalInAServiceCallMakesTheReaderRetryThenBusyAndQueuesThePipeClients) {
    // The retrieval's account check hangs in the service (within the transport's limit): no
    // dialog is open that a busy refusal could close.
    rig_->service().configure({{"scanMs", 3600000}, {"confirmMs", 3600000}});
    ovik::sim::Fault slow;
    slow.path = "/srvremotesign/rsign/getAccountStatus";
    slow.delayMs = 40000;
    slow.times = 1;
    rig_->service().setFault(slow);
    const long before = polls();
    auto first = std::async(std::launch::async, [] { return client::retrieveSignCertificate(0); });
    ASSERT_TRUE(testing::eventually([&] { return polls() > before; }, 30s, 50ms))
        << "the wallet dialog never polled\n"
        << rig_->logTail();
    confirmInTheApp();
    // Sessions made from now on are confirmed at once (the one above keeps its schedule).
    rig_->service().configure({{"scanMs", 20}, {"confirmMs", 20}});
    ASSERT_TRUE(testing::eventually([] { return !dialogShown(); }, 30s, 50ms))
        << "the wallet dialog did not close";

    auto reader = readerSign(randomHash());
    std::vector<std::future<client::Result>> queued;
    std::barrier start(kClients);
    for (int i = 0; i < kClients; ++i) {
        queued.push_back(std::async(std::launch::async, [&start] {
            start.arrive_and_wait();
            return client::retrieveSignCertificate(0);
        }));
    }
    // 150 refusals 100 ms apart, then BUSY, while the retrieval still runs.
    const std::string refused = reader.get();
    EXPECT_EQ(refused.rfind("ok code=2", 0), 0u) << refused;
    EXPECT_EQ(first.wait_for(0s), std::future_status::timeout);

    const client::Result firstResult = first.get();
    EXPECT_EQ(firstResult.code, OK) << firstResult.message;
    // Each waiting client in turn: a retrieval of its own through the wallet dialog.
    for (auto& q : queued) {
        const client::Result r = q.get();
        EXPECT_TRUE(r.reached);
        EXPECT_EQ(r.code, OK) << r.message;
    }
}

}  // namespace
}  // namespace ovik::pcsign::soak
