// How long the GUI thread goes without its event loop while a flow runs against a service that
// answers every request only after 5 s: the retrieval and "Account info" with the wallet and with
// the eID card, the flows' calls made through the program's busy wait. Beside it, in the same run,
// one service call made inline on the GUI thread, as the flows made them before: it stalls the loop
// for the whole delay. Target: every flow's largest stall at most 50 ms.
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

#include "backend/account_api.h"
#include "tests/gui/flows/busy_flow_ui.h"
#include "tests/integration/flows/flow_env.h"
#include "tests/support/sim_module.h"

namespace {

using namespace ovik::pcsign;
using namespace ovik::pcsign::testing;
using Clock = std::chrono::steady_clock;

constexpr int kDelayMs = 5000;
constexpr const char* kWalletHolder = "55000000501";
constexpr const char* kCardHolder = "11000000101";

class BenchApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

// A 5 ms timer on the GUI thread keeping the largest gap between two of its ticks.
class StallProbe : public wxEvtHandler {
  public:
    StallProbe() : timer_(this) {
        Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
            const Clock::time_point now = Clock::now();
            largest_ = std::max(largest_, now - last_);
            last_ = now;
        });
        last_ = Clock::now();
        timer_.Start(5);
    }
    // Counts a block that has just ended: runs the loop until the timer ticked once more.
    double largestMs() {
        const Clock::time_point since = Clock::now();
        wxGUIEventLoop loop;
        wxTimer end;
        end.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.ScheduleExit(); });
        end.StartOnce(20);
        loop.Run();
        largest_ = std::max(largest_, last_ < since ? Clock::now() - last_ : Clock::duration{});
        return std::chrono::duration<double, std::milli>(largest_).count();
    }

  private:
    wxTimer timer_;
    Clock::time_point last_;
    Clock::duration largest_{0};
};

struct Outcome {
    double stallMs = 0;
    bool ok = false;
};

enum class Flow { Retrieval, Account };

Outcome runFlow(FlowEnvironment& env, Flow flow, Means means, CardMgr& card) {
    CertCache::instance().clear();
    env.service().configure({{"answerDelayMs", kDelayMs}});
    BusyFlowUi ui(&card);
    ui.means = means;
    RecordingTimer timer;
    TestApplication app;
    FlowContext base = defaultFlowContext(ui, timer);
    FlowContext ctx{ui, card, base.cache, timer, base.now, base.today, base.insertVirtualCard};
    ReplySlot slot;
    StallProbe probe;
    if (flow == Flow::Retrieval) {
        state::postEvent(state::retrieve_requested{&app, &slot, 0, false});
        runRetrieveAction(ctx, false);
    } else {
        state::postEvent(state::account_requested{&app, &slot});
        runAccountAction(ctx);
    }
    const SlotResult result = slot.wait();
    Outcome outcome;
    outcome.stallMs = probe.largestMs();
    env.service().configure({{"answerDelayMs", 0}});
    const Code* code = std::get_if<Code>(&result);
    outcome.ok = (!code || *code == OK) && ui.errors.empty() &&
                 (flow == Flow::Retrieval ? ui.downloaded.size() == 1
                                          : ui.accountDialogs.size() == 1 &&
                                                ui.accountDialogs[0].certificate != nullptr);
    return outcome;
}

// The account status read inline on the GUI thread, as a flow did before the busy wait.
double inlineCallStall(FlowEnvironment& env, const std::string& sessionId) {
    env.service().configure({{"answerDelayMs", kDelayMs}});
    StallProbe probe;
    try {
        getAccountStatus(sessionId, Settings::get().getLanguage());
    } catch (const std::exception& e) {
        std::printf("inline call failed: %s\n", e.what());
    }
    const double stall = probe.largestMs();
    env.service().configure({{"answerDelayMs", 0}});
    return stall;
}

}  // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
        std::fprintf(stderr, "bench_responsiveness needs a display\n");
        return 2;
    }
    int status = 0;
    {
        wxGUIEventLoop mainLoop;
        wxEventLoopActivator active(&mainLoop);
        ThreadKeeper keeper;
        FlowEnvironment& env = FlowEnvironment::get();
        env.SetUp();
        env.service().configure({{"scanMs", 150},
                                 {"confirmMs", 150},
                                 {"retryAfter", 100},
                                 {"walletOutcome", "AUTHENTICATED"},
                                 {"sessionSeconds", 3600},
                                 {"certValiditySeconds", 86400}});
        Settings& settings = Settings::get();
        settings.setProxyConfig(ProxyConfig::NoProxy);
        settings.setLanguage(AppLanguage::English);
        settings.setAuthenticationMethod(AuthenticationMethod::Ask);
        settings.setHideUiForCertificateRetrieval(false);
        settings.setPrivacyEnabled(false);
        for (const char* who : {kWalletHolder, kCardHolder}) {
            env.service().control(
                "/control/account",
                {{"nationalNumber", who}, {"firstName", "Bench"}, {"lastName", "User"}});
        }
        KeyCard card(cardHolder("Bench", "User", kCardHolder));

        struct Case {
            const char* name;
            Flow flow;
            Means means;
        } cases[] = {
            {"retrieval, wallet", Flow::Retrieval, Means::Wallet},
            {"retrieval, eID card", Flow::Retrieval, Means::Eid},
            {"account, wallet", Flow::Account, Means::Wallet},
            {"account, eID card", Flow::Account, Means::Eid},
        };
        std::printf("service delay per answer: %d ms\n", kDelayMs);
        double worst = 0;
        for (const Case& c : cases) {
            const Outcome o = runFlow(env, c.flow, c.means, card);
            worst = std::max(worst, o.stallMs);
            std::printf("%-22s largest stall %7.1f ms  (%.4f of the delay)%s\n", c.name, o.stallMs,
                        o.stallMs / kDelayMs, o.ok ? "" : "  FLOW FAILED");
            if (!o.ok) {
                status = 1;
            }
        }
        const SessionPtr session = CertCache::instance().findSession(card.getCertificates()[0]);
        if (session) {
            const double baseline = inlineCallStall(env, session->sessionId());
            std::printf("%-22s largest stall %7.1f ms  (one account status call inline)\n",
                        "baseline", baseline);
            std::printf("worst flow stall / inline call stall: %.4f (target: at most 50 ms)\n",
                        worst / baseline);
        }
        if (worst > 50) {
            status = 1;
        }
        CertCache::instance().clear();
        env.TearDown();
        keeper.drain();
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return status;
}
