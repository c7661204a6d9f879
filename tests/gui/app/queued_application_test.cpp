// The state machine's effects as the program runs them: a cache clear after a server error waits
// for the GUI thread instead of holding the state lock, and every action carries its own
// correlation identifier to the service.
#include <gtest/gtest.h>
#include <wx/event.h>

#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

#include "app/queued_application.h"
#include "backend/http_client.h"
#include "config/settings.h"
#include "core/app_state.h"
#include "gui_harness.h"
#include "sim/service/test_service.h"
#include "tests/support/temp_dir.h"

namespace ovik::pcsign {
namespace {

using namespace std::chrono_literals;
using gui_test::pumpUntil;

// Generous: only a broken build ever waits this long.
constexpr auto kEventWait = 60s;

// A cache clear that blocks until the test lets it go, as a virtual reader service that takes a
// request and never answers would.
class BlockingClear {
  public:
    void run() {
        std::unique_lock lock(mutex_);
        thread_ = std::this_thread::get_id();
        ++entered_;
        changed_.notify_all();
        changed_.wait_for(lock, kEventWait, [&] { return released_; });
    }
    bool waitEntered() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, kEventWait, [&] { return entered_ > 0; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    int entered() {
        std::lock_guard lock(mutex_);
        return entered_;
    }
    std::thread::id thread() {
        std::lock_guard lock(mutex_);
        return thread_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int entered_ = 0;
    bool released_ = false;
    std::thread::id thread_;
};

TEST(QueuedApplication, ServerErrorClearsTheCacheOnTheGuiThreadWithoutTheStateLock) {
    BlockingClear clear;
    QueuedApplication app([&] { clear.run(); });
    wxEvtHandler target;
    app.attach(&target);
    state::StateMachine machine;
    machine.postEvent(state::retrieve_requested{&app, nullptr, 0, true});

    // The pipe thread that reports the failure is back at once: the clear is only queued.
    auto failed = std::async(std::launch::async,
                             [&] { machine.postEvent(state::action_failed{SERVER_ERROR}); });
    ASSERT_EQ(failed.wait_for(kEventWait), std::future_status::ready);
    failed.get();
    EXPECT_EQ(clear.entered(), 0);

    // While the clear blocks the GUI thread, other threads still get through the machine; only
    // then is the clear let go.
    std::promise<bool> servedMeanwhile;
    std::thread pipeThread([&] {
        bool served = false;
        if (clear.waitEntered()) {
            ReplySlot slot;
            machine.postEvent(state::retrieve_requested{&app, &slot, 0, true});
            machine.postEvent(state::action_cancelled{});
            const SlotResult result = slot.wait();  // fulfilled inside postEvent
            served = std::holds_alternative<Code>(result) && std::get<Code>(result) == CANCELLED;
        }
        servedMeanwhile.set_value(served);
        clear.release();
    });
    EXPECT_TRUE(pumpUntil([&] { return clear.entered() > 0; }, 60000));
    pipeThread.join();
    EXPECT_TRUE(servedMeanwhile.get_future().get());
    EXPECT_EQ(clear.thread(), std::this_thread::get_id());
    EXPECT_EQ(machine.current().index(), 0u);
    app.attach(nullptr);
}

// Requests of one action share the identifier; the next action draws a new one.
TEST(QueuedApplication, EachActionGetsItsOwnCorrelationId) {
    namespace fs = std::filesystem;
    // The settings store keeps its folder to the end of the program.
    static const testing::TempDir folder("queued_app");
    const fs::path& dir = folder.path();
    setenv("SCRIVO_CONFIG_DIR", (dir / "config").c_str(), 1);
    setenv("SCRIVO_MACHINE_CONFIG_DIR", (dir / "machine").c_str(), 1);
    setenv("SCRIVO_LOG_DIR", (dir / "log").c_str(), 1);
    sim::TestService service;
    service.start();
    setenv("SCRIVO_EXTRA_CA", service.caPath().c_str(), 1);
    Settings::get().setProxyConfig(ProxyConfig::NoProxy);
    ASSERT_TRUE(initHttpClient());

    QueuedApplication app([] {});  // not attached: the queued events are dropped
    state::StateMachine machine;
    auto request = [&](const std::string& path) {
        httpRequest(service.host(), path, buildRequestHeaders(), "{}");
        const auto headers = service.lastRequest(path).at("headers").as_object();
        const auto* id = headers.if_contains("X-Correlation-ID");
        return id ? std::string(id->as_string()) : std::string("(not sent)");
    };

    machine.postEvent(state::retrieve_requested{&app, nullptr, 0, false});
    const std::string first = request("/srvremotesign/auth/getMeans");
    const std::string second = request("/srvremotesign/rsign/deleteAccount");
    machine.postEvent(state::action_cancelled{});
    machine.postEvent(state::account_requested{&app, nullptr});
    const std::string next = request("/srvremotesign/auth/getMeans");
    machine.postEvent(state::account_closed{});

    EXPECT_EQ(first.size(), 36u) << first;
    EXPECT_EQ(second, first);
    EXPECT_EQ(next.size(), 36u) << next;
    EXPECT_NE(next, first);

    shutdownHttpClient();
    service.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace ovik::pcsign
