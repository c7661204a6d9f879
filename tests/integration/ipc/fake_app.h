#pragma once
// Stands in for the GUI application: effects are queued to one "GUI thread" that runs them in
// order, as wxQueueEvent would, and each flow ends the way a test scripts it.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/app_state.h"

namespace ovik::pcsign::testsupport {

class FakeApp : public state::Application {
  public:
    using Flow = std::function<void()>;

    explicit FakeApp(state::StateMachine& machine) : machine_(machine), gui_([this] { run(); }) {}
    ~FakeApp() override {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
        }
        cv_.notify_all();
        gui_.join();
    }

    // What the flows do when they start; by default each ends successfully at once.
    std::function<void(bool fromPipe)> retrieveFlow = [this](bool) {
        post(state::certificate_retrieved{certificate});
    };
    std::function<void(const BulkSignData&)> signingFlow = [this](const BulkSignData& work) {
        Signatures s;
        for (const auto& d : work.docs) {
            s.push_back("sig:" + d.hash);
        }
        post(state::signatures_ready{s});
    };
    // When set, a still-busy refusal closes the running action's dialog (as OnStillBusy does).
    bool cancelOnStillBusy = false;
    CertPtr certificate;

    std::atomic<int> stillBusy{0};
    std::atomic<int> flowsStarted{0};
    std::vector<std::uint64_t> windowHandles() {
        std::lock_guard lock(mutex_);
        return handles_;
    }

    void post(state::Event event) {
        try {
            machine_.postEvent(std::move(event));
        } catch (const state::state_exception&) {
            // A flow's terminating event that meets another state is ignored, as in the program.
        }
    }

    void queueActionStarted(std::uint64_t h) override {
        std::lock_guard lock(mutex_);
        handles_.push_back(h);
    }
    void queueStartRetrieveFlow(bool fromPipe) override {
        ++flowsStarted;
        queue([this, fromPipe] { retrieveFlow(fromPipe); });
    }
    void queueStartAccountFlow() override { ++flowsStarted; }
    void queueStartSigningFlow(const BulkSignData& work) override {
        ++flowsStarted;
        queue([this, work] { signingFlow(work); });
    }
    void queueTransitionToIdle() override {}
    void queueStillBusy() override {
        ++stillBusy;
        if (cancelOnStillBusy) {
            queue([this] { post(state::action_cancelled{}); });
        }
    }
    void clearCertificateCache() override {}

    void queue(Flow f) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back(std::move(f));
        }
        cv_.notify_all();
    }

  private:
    void run() {
        for (;;) {
            Flow f;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return quit_ || !work_.empty(); });
                if (work_.empty()) {
                    return;
                }
                f = std::move(work_.front());
                work_.pop_front();
            }
            f();
        }
    }

    state::StateMachine& machine_;
    std::mutex mutex_;  // guards work_, handles_, quit_; taken alone
    std::condition_variable cv_;
    std::deque<Flow> work_;
    std::vector<std::uint64_t> handles_;
    bool quit_ = false;
    std::thread gui_;
};

}  // namespace ovik::pcsign::testsupport
