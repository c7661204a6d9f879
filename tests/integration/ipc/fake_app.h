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

#include "core/app_state.h"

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

    // What the flows do when they start; by default each ends successfully at once. A test sets
    // them from its own thread, so they are kept under the lock and copied when a flow starts.
    void onRetrieve(std::function<void(bool fromPipe)> flow) {
        std::lock_guard lock(mutex_);
        retrieveFlow_ = std::move(flow);
    }
    void onSigning(std::function<void(const BulkSignData&)> flow) {
        std::lock_guard lock(mutex_);
        signingFlow_ = std::move(flow);
    }
    // The certificate the default retrieval ends with.
    void setCertificate(CertPtr certificate) {
        std::lock_guard lock(mutex_);
        certificate_ = std::move(certificate);
    }
    CertPtr certificate() { return copyOf(certificate_); }
    // When set, a still-busy refusal closes the running action's dialog (as OnStillBusy does).
    std::atomic<bool> cancelOnStillBusy{false};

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
        queue([flow = copyOf(retrieveFlow_), fromPipe] { flow(fromPipe); });
    }
    void queueStartAccountFlow() override { ++flowsStarted; }
    void queueStartSigningFlow(const BulkSignData& work) override {
        ++flowsStarted;
        queue([flow = copyOf(signingFlow_), work] { flow(work); });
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
    template <class T>
    T copyOf(const T& member) {
        std::lock_guard lock(mutex_);
        return member;
    }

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
    std::mutex mutex_;  // guards every member below; taken alone, never while a flow runs
    std::function<void(bool)> retrieveFlow_ = [this](bool) {
        post(state::certificate_retrieved{certificate()});
    };
    std::function<void(const BulkSignData&)> signingFlow_ = [this](const BulkSignData& work) {
        Signatures s;
        for (const auto& d : work.docs) {
            s.push_back("sig:" + d.hash);
        }
        post(state::signatures_ready{s});
    };
    CertPtr certificate_;
    std::condition_variable cv_;
    std::deque<Flow> work_;
    std::vector<std::uint64_t> handles_;
    bool quit_ = false;
    std::thread gui_;
};

}  // namespace ovik::pcsign::testsupport
