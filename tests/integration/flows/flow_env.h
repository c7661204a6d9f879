#pragma once
// The peers of the flow tests, process-wide as in the program: the service environment (private
// folders, the HTTPS test service, the file logger and the HTTP client) and the virtual reader
// service on real pipes. Each test runs a retrieval the way the program does (the state machine
// starts the action, the flow ends it, the waiting requester's slot receives the outcome) with a
// scripted FlowUi.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <thread>

#include "backend/http_client.h"
#include "card/card_mgr.h"
#include "config/file_logger.h"
#include "config/settings.h"
#include "core/app_state.h"
#include "flows/account.h"
#include "flows/building_blocks.h"
#include "flows/retrieval.h"
#include "ipc/base64.h"
#include "platform/cert_store.h"
#include "scripted_flow_ui.h"
#include "sim/service/test_service.h"
#include "sim/vreader/vreader_fixture.h"
#include "tests/support/eventually.h"
#include "tests/support/service_env.h"
#include "vcard/cert_cache.h"
#include "vcard/vreader_client.h"

namespace ovik::pcsign::testing {

using namespace std::chrono_literals;

// The service environment and the virtual reader service on real pipes.
class FlowEnvironment : public ServiceEnvironment {
  public:
    static FlowEnvironment& get() { return registered<FlowEnvironment>(); }

    void SetUp() override {
        ServiceEnvironment::SetUp();
        vreader_ = std::make_unique<sim::VReaderSimProcess>(
            std::vector<std::string>{"--propagation-delay", "20", "--command-pipe", "none"});
    }

    void TearDown() override {
        CertCache::instance().clear();  // ejects its virtual cards while the service is there
        vreader_.reset();
        ServiceEnvironment::TearDown();
    }

    sim::VReaderSimProcess& vreader() { return *vreader_; }

  private:
    std::unique_ptr<sim::VReaderSimProcess> vreader_;
};

// The state machine's effects as a test sees them: the starts are the test's own calls; a
// SERVER_ERROR clears the real cache.
class TestApplication : public state::Application {
  public:
    void queueActionStarted(std::uint64_t) override {}
    void queueStartRetrieveFlow(bool) override {}
    void queueStartAccountFlow() override {}
    void queueStartSigningFlow(const BulkSignData&) override {}
    void queueTransitionToIdle() override {}
    void queueStillBusy() override {}
    void clearCertificateCache() override { CertCache::instance().clear(); }
};

class RecordingTimer : public PrivacyTimerControl {
  public:
    void stop() override {
        running = false;
        ++stops;
    }
    void startOnce(std::chrono::milliseconds interval) override {
        running = true;
        lastInterval = interval;
    }
    bool running = false;
    int stops = 0;
    std::chrono::milliseconds lastInterval{0};
};

// A card monitor that sees no card (the wallet tests never reach the card steps).
class NoCards : public CardMgr {
  public:
    void start() override {}
    void stop() override {}
    std::vector<CertPtr> getCertificates() override { return {}; }
    bool getPinpadState(const CertPtr&) override { return false; }
    std::string signHash(const CertPtr&, ByteView, std::string) override {
        throw UserCancelledException();
    }
    std::string signHashPinpad(const CertPtr&, ByteView) override {
        throw UserCancelledException();
    }
    bool isPresent(const CertPtr&) override { return false; }
    void addObserver(CardObserver*) override {}
    void removeObserver(CardObserver*) override {}
};

class FlowTestBase : public ::testing::Test {
  protected:
    void SetUp() override {
        service().clearFaults();
        service().configure({{"scanMs", 150},
                             {"confirmMs", 150},
                             {"retryAfter", 100},
                             {"walletOutcome", "AUTHENTICATED"},
                             {"walletLevel", ""},
                             {"sessionSeconds", 3600},
                             {"certValiditySeconds", 86400}});
        auto& settings = Settings::get();
        settings.setProxyConfig(ProxyConfig::NoProxy);
        settings.setLanguage(AppLanguage::English);
        settings.setAuthenticationMethod(AuthenticationMethod::Ask);
        settings.setHideUiForCertificateRetrieval(false);
        settings.setPrivacyEnabled(false);
        settings.setAuthenticationSecurityLevel(AuthenticationSecurityLevel::Substantial);
        vreader().command("fault clear");
        vreader().command("maxcards 3");
        CertCache::instance().clear();
        waitForCards(0);
    }

    void TearDown() override {
        ASSERT_TRUE(std::holds_alternative<state::idle>(state::machine().current()))
            << "the action did not end";
    }

    static ::ovik::sim::TestService& service() { return FlowEnvironment::get().service(); }
    static sim::VReaderSimProcess& vreader() { return FlowEnvironment::get().vreader(); }

    FlowContext context(ScriptedFlowUi& ui, CardMgr& cards) {
        FlowContext ctx = defaultFlowContext(ui, timer);
        return FlowContext{ui, cards, ctx.cache, timer, ctx.now, ctx.today, ctx.insertVirtualCard};
    }

    // A retrieval requested from the pipe (or the tray), run to its end as the GUI thread would;
    // what a requester waiting on a slot receives (the tray waits on none, but the outcome is the
    // same).
    SlotResult retrieve(FlowContext& ctx, bool fromPipe) {
        ReplySlot slot;
        state::postEvent(state::retrieve_requested{&app, &slot, 0, fromPipe});
        runRetrieveAction(ctx, fromPipe);
        return slot.wait();
    }

    // "Account info" from the tray, run to its end as the GUI thread would; the outcome a waiting
    // requester would receive.
    SlotResult showAccount(FlowContext& ctx) {
        ReplySlot slot;
        state::postEvent(state::account_requested{&app, &slot});
        runAccountAction(ctx);
        return slot.wait();
    }

    static Code codeOf(const SlotResult& r) {
        const Code* code = std::get_if<Code>(&r);
        return code ? *code : OK;
    }
    static CertPtr certOf(const SlotResult& r) {
        const CertPtr* c = std::get_if<CertPtr>(&r);
        return c ? *c : nullptr;
    }

    // Virtual cards in the reader service, and whether the store holds the certificate.
    static int virtualCards() {
        std::istringstream in(vreader().command("cards"));
        std::string ok;
        int n = -1;
        in >> ok >> n;
        return n;
    }
    static void waitForCards(int n) {
        ASSERT_TRUE(eventually([&] { return virtualCards() == n; })) << virtualCards();
    }
    static bool inStore(const CertPtr& certificate) {
        return std::filesystem::exists(
            FlowEnvironment::get().store() /
            (platform::certificateThumbprint(certificate->der) + ".der"));
    }

    void createAccount(const std::string& nationalNumber, const std::string& first,
                       const std::string& last) {
        service().control(
            "/control/account",
            {{"nationalNumber", nationalNumber}, {"firstName", first}, {"lastName", last}});
    }

    // The holder has no account on the service (and no refusal), as before any onboarding.
    void removeAccount(const std::string& nationalNumber) {
        service().control("/control/removeAccount", {{"nationalNumber", nationalNumber}});
    }
    // The holder's signed agreement on the service; empty when they have no active account.
    std::string signedAgreementOf(const std::string& nationalNumber) {
        const boost::json::object answer =
            service().control("/control/accountOf", {{"nationalNumber", nationalNumber}});
        if (!answer.at("active").as_bool()) {
            return {};
        }
        return base64Decode(std::string(answer.at("signedAgreement").as_string()));
    }
    bool hasAccount(const std::string& nationalNumber) {
        return service()
            .control("/control/accountOf", {{"nationalNumber", nationalNumber}})
            .at("active")
            .as_bool();
    }

    TestApplication app;
    RecordingTimer timer;
};

}  // namespace ovik::pcsign::testing
