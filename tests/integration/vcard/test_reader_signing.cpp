// The reader signing pipe end to end: the test service asks, as a signing tool using a virtual card
// would, and the program's listener answers through the state machine and a signing flow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/app_state.h"
#include "ipc/listener_service.h"
#include "sim/vreader/vreader_fixture.h"
#include "vcard_certs.h"
#include "vcard_support.h"

namespace ovik::pcsign {
namespace {

using namespace vcardtest;

// The application side: a signing flow that, from its own thread, signs each hash by prefixing
// "SIG" (or gives back no signature at all) and ends the action.
class SigningApp : public state::Application {
  public:
    explicit SigningApp(state::StateMachine& machine) : machine_(machine) {}
    ~SigningApp() override {
        for (auto& t : flows_) {
            t.join();
        }
    }

    void queueStartSigningFlow(const BulkSignData& work) override {
        std::lock_guard lock(mutex_);
        received.push_back(work);
        flows_.emplace_back([this, work] {
            Signatures signatures;
            if (!signNothing) {
                for (const auto& doc : work.docs) {
                    signatures.push_back("SIG" + doc.hash);
                }
            }
            machine_.postEvent(state::signatures_ready{signatures});
        });
    }
    void queueActionStarted(std::uint64_t) override {}
    void queueStartRetrieveFlow(bool) override {}
    void queueStartAccountFlow() override {}
    void queueTransitionToIdle() override {}
    void queueStillBusy() override {}
    void clearCertificateCache() override {}

    std::vector<BulkSignData> seen() {
        std::lock_guard lock(mutex_);
        return received;
    }

    std::atomic<bool> signNothing{false};

  private:
    state::StateMachine& machine_;
    std::mutex mutex_;  // guards received and flows_; taken alone
    std::vector<BulkSignData> received;
    std::vector<std::thread> flows_;
};

class ReaderSigningTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folders();
        certFile = (folders().root() / "signing.der").string();
        std::ofstream(certFile, std::ios::binary) << der;
        sim = std::make_unique<sim::VReaderSimProcess>(std::vector<std::string>{
            "--sign-timeout", "10000", "--command-pipe", "vreader_sim_commands"});
        ListenerOptions options;
        options.appPipe = "scrivoapp_vcard_test";
        options.reconnectDelay = std::chrono::milliseconds(20);
        listener = std::make_unique<ListenerService>(machine, app, options);
        listener->start();
    }
    void TearDown() override {
        sim.reset();  // the listener's connection ends first, so that stop() does not wait
        listener->stop();
    }

    std::string der = signingCert("11000000101");
    std::string certFile;
    state::StateMachine machine;
    SigningApp app{machine};
    std::unique_ptr<ListenerService> listener;
    std::unique_ptr<sim::VReaderSimProcess> sim;
};

TEST_F(ReaderSigningTest, SignHashRequestIsAnsweredWithTheFlowsSignature) {
    EXPECT_EQ(sim->command("sign 0a0b0c " + certFile), "ok code=0 signature=5349470a0b0c");
    EXPECT_EQ(sim->command("sign ff " + certFile), "ok code=0 signature=534947ff");
    auto seen = app.seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].certificate, der);
    ASSERT_EQ(seen[0].docs.size(), 1u);
    EXPECT_EQ(seen[0].docs[0].hash, "\x0a\x0b\x0c");
    EXPECT_EQ(seen[0].docs[0].docName, "");
    EXPECT_EQ(sim->stat("signs"), 2);
}

TEST_F(ReaderSigningTest, FlowWithoutSignatureIsAnInternalError) {
    app.signNothing = true;
    EXPECT_EQ(sim->command("sign 00 " + certFile), "ok code=3 signature=");
}

TEST_F(ReaderSigningTest, RestartedServiceIsServedOnTheNewConnection) {
    EXPECT_EQ(sim->command("sign 01 " + certFile), "ok code=0 signature=53494701");
    ASSERT_TRUE(sim->ok("restart"));
    EXPECT_EQ(sim->command("sign 02 " + certFile), "ok code=0 signature=53494702");
}

// The command line, as the demo uses it: another invocation tells the running service what to do.
TEST_F(ReaderSigningTest, CommandLineTellsTheRunningServiceToSign) {
    std::string cmd = sim::VReaderSimProcess::executable() +
                      " --command-pipe vreader_sim_commands --tell 'sign 0102 " + certFile + "'";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    char line[512] = {};
    std::string out = std::fgets(line, sizeof line, p) ? line : "";
    int status = ::pclose(p);
    EXPECT_EQ(out, "ok code=0 signature=5349470102\n");
    EXPECT_EQ(status, 0);

    std::string bad = sim::VReaderSimProcess::executable() +
                      " --command-pipe vreader_sim_commands --tell 'sign xyz " + certFile +
                      "' >/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

}  // namespace
}  // namespace ovik::pcsign
