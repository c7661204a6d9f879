// The wallet poll without a display or a service: a scripted job whose calls can be held "in
// flight" the way a slow service holds them, and a sink that keeps what a dialog would receive.
// What matters here is what the GUI thread would see: abandoning never waits, nothing of an
// abandoned run is delivered, and a completion call once begun is always reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/http_client.h"
#include "core/errors.h"
#include "core/thread_keeper.h"
#include "flows/wallet_poller.h"

namespace ovik::pcsign {
namespace {

using namespace std::chrono_literals;
using Gen = WalletPoller::Generation;

constexpr auto kPatience = 20s;  // what a correct run needs is milliseconds

WalletPollResult answer(WalletPollStatus status, int retryAfter = 10) {
    WalletPollResult r;
    r.status = status;
    r.retryAfter = retryAfter;
    r.authTimeLeft = 60;
    return r;
}

// The service side: answers from a script (the last one repeats). A held kind of call ("start",
// "poll" or "complete") waits, as a slow answer would, until it is released or the run's transfer
// is abandoned, in which case it throws as the transport does.
class FakeService {
  public:
    void script(std::deque<WalletPollResult> answers) {
        std::lock_guard lock(mu_);
        answers_ = std::move(answers);
    }
    void hold(std::string what) {
        std::lock_guard lock(mu_);
        held_ = std::move(what);
        cv_.notify_all();
    }
    void failNext() {
        std::lock_guard lock(mu_);
        fail_ = true;
    }

    WalletJob job() {
        WalletJob job;
        job.start = [this] {
            WalletStart started;
            started.first = call("start");
            started.poll = [this] { return call("poll"); };
            started.complete = [this] { call("complete"); };
            return started;
        };
        return job;
    }

    // Waits until `n` calls named `what` have begun.
    bool waitBegun(const std::string& what, int n) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience, [&] { return begun(what) >= n; });
    }
    int count(const std::string& what) {
        std::lock_guard lock(mu_);
        return begun(what);
    }
    int abandonedCalls() {
        std::lock_guard lock(mu_);
        return abandoned_;
    }

  private:
    int begun(const std::string& what) const {
        return what == "start" ? starts_ : what == "poll" ? polls_ : completes_;
    }
    WalletPollResult call(const std::string& what) {
        std::unique_lock lock(mu_);
        ++(what == "start" ? starts_ : what == "poll" ? polls_ : completes_);
        cv_.notify_all();
        // The abort flag has no wake-up of its own: look at it often while held.
        while (held_ == what && !transferAborted()) {
            cv_.wait_for(lock, 2ms);
        }
        if (transferAborted()) {
            ++abandoned_;
            throw UserCancelledException("Service call abandoned");
        }
        if (fail_) {
            fail_ = false;
            throw ConnectivityException("We couldn't connect to the service.", 2018);
        }
        WalletPollResult r =
            answers_.empty() ? answer(WalletPollStatus::ScanPending) : answers_.front();
        if (answers_.size() > 1) {
            answers_.pop_front();
        }
        return r;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<WalletPollResult> answers_;
    std::string held_;
    bool fail_ = false;
    int starts_ = 0, polls_ = 0, completes_ = 0, abandoned_ = 0;
};

// What a dialog would receive, in order, with the run it came from.
class Recorder {
  public:
    struct Delivery {
        Gen generation;
        bool isEnd;
        WalletPollStatus status;
        WalletPoller::End end;
    };
    WalletPoller::Sink sink() {
        return {[this](Gen g, const WalletPollResult& r) {
                    add({g, false, r.status, {}});
                },
                [this](Gen g, WalletPoller::End e) {
                    add({g, true, {}, e});
                }};
    }
    bool waitFor(const std::function<bool(const Delivery&)>& match) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, kPatience,
                            [&] { return std::any_of(got_.begin(), got_.end(), match); });
    }
    std::vector<Delivery> all() {
        std::lock_guard lock(mu_);
        return got_;
    }

  private:
    void add(Delivery d) {
        std::lock_guard lock(mu_);
        got_.push_back(d);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Delivery> got_;
};

class WalletPollerTest : public ::testing::Test {
  protected:
    FakeService service;
    Recorder recorder;
    // Last, so it is destroyed first: abandoned runs still use the service until joined.
    ThreadKeeper keeper;
};

TEST_F(WalletPollerTest, AbandonNeverWaitsForACallInFlightAndTheCallIsAborted) {
    // Held in each of the run's calls: the session's opening, a poll, and (with no confirmation
    // yet) nothing else can be in flight.
    for (const char* held : {"start", "poll"}) {
        SCOPED_TRACE(held);
        FakeService svc;
        Recorder rec;
        WalletPoller poller(rec.sink(), &keeper);
        poller.setJob(svc.job());
        svc.hold(held);
        poller.start();
        ASSERT_TRUE(svc.waitBegun(held, 1));
        // The call stays held for as long as nobody aborts it, so abandon() returning proves it
        // did not wait for it.
        EXPECT_TRUE(poller.abandon());
        keeper.drain();  // returns only once the held call saw its abort
        EXPECT_EQ(svc.abandonedCalls(), 1);
        for (const auto& d : rec.all()) {
            EXPECT_FALSE(d.isEnd) << "an abandoned run reports no end, not even its abort";
        }
        EXPECT_FALSE(poller.failure());
    }
}

TEST_F(WalletPollerTest, WhatAnAbandonedRunPostedIsStaleAndTheNextRunIsCurrent) {
    service.script({answer(WalletPollStatus::ScanPending)});
    WalletPoller poller(recorder.sink(), &keeper);
    poller.setJob(service.job());
    poller.start();
    ASSERT_TRUE(service.waitBegun("poll", 2));  // some answers were posted and not yet "shown"
    ASSERT_TRUE(poller.abandon());
    poller.start();
    ASSERT_TRUE(recorder.waitFor(
        [&](const Recorder::Delivery& d) { return poller.isCurrent(d.generation); }));
    ASSERT_TRUE(poller.abandon());
    keeper.drain();
    // Everything delivered now belongs to one of the two runs; none of the first is current, and
    // after the last abandon none at all.
    std::set<Gen> runs;
    for (const auto& d : recorder.all()) {
        runs.insert(d.generation);
        EXPECT_FALSE(poller.isCurrent(d.generation));
    }
    EXPECT_EQ(runs.size(), 2u);
}

TEST_F(WalletPollerTest, AConfirmationIsEitherCompletedAndReportedOrNotCompletedAtAll) {
    struct Case {
        const char* name;
        bool abandonDuringCompletion;  // else: abandoned while the confirming poll is in flight
    } cases[] = {{"completion under way", true}, {"confirmation still in flight", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService svc;
        Recorder rec;
        WalletPoller poller(rec.sink(), &keeper);
        poller.setJob(svc.job());
        svc.script({answer(WalletPollStatus::AuthenticationPending),
                    answer(WalletPollStatus::Authenticated)});
        if (c.abandonDuringCompletion) {
            svc.hold("complete");
            poller.start();
            ASSERT_TRUE(svc.waitBegun("complete", 1));
            EXPECT_TRUE(poller.completing());
            EXPECT_FALSE(poller.abandon()) << "a completion under way is not abandoned";
            svc.hold("");
            ASSERT_TRUE(rec.waitFor([](const auto& d) { return d.isEnd; }));
            const auto end = rec.all().back();
            EXPECT_TRUE(end.isEnd);
            EXPECT_EQ(end.end, WalletPoller::End::Ok);
            EXPECT_TRUE(poller.isCurrent(end.generation)) << "its end still counts";
            EXPECT_EQ(svc.abandonedCalls(), 0);
        } else {
            svc.hold("poll");  // the opening answers AuthenticationPending; the poll that would
            poller.start();    // bring the confirmation stays in flight
            ASSERT_TRUE(svc.waitBegun("poll", 1));
            EXPECT_TRUE(poller.abandon());
            keeper.drain();
            EXPECT_EQ(svc.count("complete"), 0) << "a confirmation after the cancel is not used";
            for (const auto& d : rec.all()) {
                EXPECT_FALSE(d.isEnd);
            }
        }
        EXPECT_TRUE(poller.codeScanned());
    }
}

TEST_F(WalletPollerTest, AFailureEndsWithAbortAndTheSameException) {
    WalletPoller poller(recorder.sink(), &keeper);
    poller.setJob(service.job());
    service.failNext();
    poller.start();
    ASSERT_TRUE(recorder.waitFor([](const auto& d) { return d.isEnd; }));
    const auto end = recorder.all().back();
    EXPECT_EQ(end.end, WalletPoller::End::Abort);
    EXPECT_TRUE(poller.isCurrent(end.generation));
    ASSERT_TRUE(poller.failure());
    EXPECT_THROW(std::rethrow_exception(poller.failure()), ConnectivityException);
    EXPECT_EQ(poller.failureMessage(), "We couldn't connect to the service.");
}

TEST_F(WalletPollerTest, ARestartKeepsTheScannedCodeAndStartsOverTheInterval) {
    service.script({answer(WalletPollStatus::AuthenticationPending, 50)});
    WalletPoller poller(recorder.sink(), &keeper);
    poller.setJob(service.job());
    poller.start();
    ASSERT_TRUE(service.waitBegun("poll", 1));
    EXPECT_EQ(poller.pollInterval(), 100) << "retryAfter 50 gives the 100 ms floor";
    EXPECT_TRUE(poller.codeScanned());
    ASSERT_TRUE(poller.abandon());
    service.hold("start");
    poller.start();
    EXPECT_EQ(poller.pollInterval(), 1000);
    EXPECT_TRUE(poller.codeScanned()) << "the user did reach the app";
    EXPECT_FALSE(poller.failure());
    ASSERT_TRUE(poller.abandon());
}

TEST_F(WalletPollerTest, AnExpiredCodeParksTheRunUntilItIsAbandoned) {
    service.script({answer(WalletPollStatus::ScanPending), answer(WalletPollStatus::Expired)});
    WalletPoller poller(recorder.sink(), &keeper);
    poller.setJob(service.job());
    poller.start();
    ASSERT_TRUE(recorder.waitFor(
        [](const auto& d) { return !d.isEnd && d.status == WalletPollStatus::Expired; }));
    const int polls = service.count("poll");
    ASSERT_TRUE(poller.abandon());
    keeper.drain();  // the parked run woke up and ended
    EXPECT_EQ(service.count("poll"), polls) << "no poll after Expired";
}

TEST(ThreadKeeperTest, JoinsWhatItAdoptsAndIsTheInstalledOneWhileItLives) {
    EXPECT_EQ(ThreadKeeper::installed(), nullptr);
    std::atomic<int> ended{0};
    {
        ThreadKeeper keeper;
        EXPECT_EQ(ThreadKeeper::installed(), &keeper);
        ThreadKeeper second;
        EXPECT_EQ(ThreadKeeper::installed(), &keeper) << "the first one stays installed";
        std::mutex mu;
        std::condition_variable cv;
        bool go = false;
        for (int i = 0; i < 3; ++i) {
            keeper.adopt(std::thread([&] {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return go; });
                ++ended;
            }));
        }
        {
            std::lock_guard lock(mu);
            go = true;
        }
        cv.notify_all();
        keeper.drain();
        EXPECT_EQ(ended.load(), 3);
        keeper.adopt(std::thread([&] { ++ended; }));
    }  // the destructor joins the last one
    EXPECT_EQ(ended.load(), 4);
    EXPECT_EQ(ThreadKeeper::installed(), nullptr);
}

}  // namespace
}  // namespace ovik::pcsign
