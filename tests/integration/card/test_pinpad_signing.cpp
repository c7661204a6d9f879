// Card signatures as the PIN dialogs make them, on the real card stack: a typed PIN against a
// module that really counts attempts, and the PIN-pad loop and worker with scripted keypads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "card/card_sign.h"
#include "card/pinpad_counter.h"
#include "card/pinpad_signing.h"
#include "tests/support/card_stack.h"
#include "tests/support/eventually.h"
#include "tests/unit/card/pkcs11_support.h"

namespace ovik::pcsign::testing {
namespace {

using namespace std::chrono_literals;
using pinpad::SigningStatus;

// The same 32 bytes on every call, so a test can compute the hash again when it verifies a
// signature.
std::string hash32() {
    return std::string(32, '\x5A');
}

// What a worker sent to its dialog, in order, as the GUI thread would receive it.
struct Status {
    SigningStatus status;
    int number;
    std::chrono::steady_clock::time_point at;
};
struct Success {
    std::string signature;
};
struct End {};
using Delivery = std::variant<Status, Success, End>;

// Stands in for the GUI thread: the worker's posts land in a queue the test reads.
class FakeGuiThread {
  public:
    // Called from the worker's thread. Each posted call is only queued under the mutex and runs
    // later, when the test calls next().
    pinpad::Target target() {
        return [this](std::function<void()> call) {
            std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
            wake_.notify_all();
        };
    }

    // Runs the next posted call and returns what it delivered.
    std::optional<Delivery> next(std::chrono::milliseconds timeout = 20s) {
        std::function<void()> call;
        {
            std::unique_lock lock(mutex_);
            // An empty queue at the deadline returns nullopt. The predicate also covers spurious
            // wake-ups and calls posted before the wait began.
            if (!wake_.wait_for(lock, timeout, [this] { return !calls_.empty(); })) {
                return std::nullopt;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        // Runs outside the lock, so a worker posting at the same moment is never blocked by a
        // callback.
        call();
        return last_;
    }

    void start(const std::string& data, const CertPtr& cert) {
        // The callbacks for success, end and status each overwrite last_, so next() reports
        // whichever one the posted call invoked.
        pinpad::StartSigning(
            target(), data, cert, [this](std::string s) { last_ = Success{std::move(s)}; },
            [this] { last_ = End{}; },
            [this](SigningStatus status, int number) {
                last_ = Status{status, number, std::chrono::steady_clock::now()};
            });
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> calls_;
    std::optional<Delivery> last_;  // only touched by the test thread
};

// The pinpad operation counter is global to the process. Tests compare it against the value read
// at their start instead of against zero.
bool counterBackTo(int value) {
    return eventually([&] { return pinpad::operationsInProgress() == value; });
}

class CardSigningTest : public ::testing::Test {
  protected:
    // The stack is shared across tests, so every card must be out before the next test configures
    // it.
    void TearDown() override { stack.removeAll(); }

    // The reader and certificate are always overwritten. The configuration is written before
    // insert(), so the inserted card uses it.
    CertPtr insertAlice(SimSlot slot, const std::string& module = "") {
        slot.reader = PcscPeers::kReader0;
        slot.cert = &stack.alice();
        stack.configure({slot}, module);
        return stack.insert(CardStack::kPort0, stack.alice());
    }

    // Counts C_Login lines in the trace whose text contains rv. With an empty rv it counts every
    // C_Login call.
    int loginCalls(const std::string& rv) const {
        int n = 0;
        for (const auto& line : stack.trace()) {
            n += line.rfind("C_Login ", 0) == 0 && line.find(rv) != std::string::npos;
        }
        return n;
    }

    CardStack& stack = CardStack::get();
};

// Tracing the steps: two wrong PINs leave 2 and then 1 attempt. The correct PIN resets the count,
// so the next two wrong PINs again leave 2 and 1, and the third blocks the card with 0 left. A
// success reports -1.
TEST_F(CardSigningTest, TypedPinCountsDownToTheLockAsTheModuleDoes) {
    CertPtr card = insertAlice({.pin = "582039", .attempts = 3});
    struct Step {
        const char* pin;
        bool ok, pinIncorrect, pinLocked;
        int remaining;
    } steps[] = {
        {"111111", false, true, false, 2},  {"222222", false, true, false, 1},
        {"582039", true, false, false, -1},  // a right PIN gives the attempts back
        {"333333", false, true, false, 2},  {"444444", false, true, false, 1},
        {"555555", false, false, true, 0},  // the third wrong PIN blocks the card
        {"582039", false, false, true, 0},  // and the right one no longer helps
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.pin);
        CardSignResult r = signWithPin(hash32(), s.pin, card);
        EXPECT_EQ(r.ok, s.ok);
        EXPECT_EQ(r.pinIncorrect, s.pinIncorrect);
        EXPECT_EQ(r.pinLocked, s.pinLocked);
        EXPECT_FALSE(r.cancelled);
        EXPECT_EQ(r.remainingAttempts, s.remaining);
        // A signature comes back only on success. Every failed step must leave it empty.
        EXPECT_EQ(!r.signature.empty(), s.ok);
        if (s.ok) {
            EXPECT_TRUE(verifySignature(stack.alice().key, hash32(), r.signature));
        }
    }
}

TEST_F(CardSigningTest, TypedPinOutcomesWithoutCountAndWithoutCard) {
    {
        SCOPED_TRACE("no status words: attempts unknown");
        // Without status words the module cannot tell how many attempts remain, so a wrong PIN
        // reports -1.
        CertPtr card = insertAlice({.extra = "status_words = no"});
        CardSignResult r = signWithPin(hash32(), "9999", card);
        EXPECT_TRUE(r.pinIncorrect);
        EXPECT_EQ(r.remainingAttempts, -1);
        // Passing the certificate makes remove() wait until the monitor has forgotten the card, so
        // the next signing attempt cannot reach it.
        stack.remove(CardStack::kPort0, card);
        SCOPED_TRACE("card gone");
        r = signWithPin(hash32(), "1234", card);
        EXPECT_TRUE(r.cancelled);
        EXPECT_FALSE(r.ok || r.pinIncorrect || r.pinLocked);
    }
    {
        SCOPED_TRACE("card error");
        CertPtr card = insertAlice({.extra = "fail = C_Sign 0x30"});
        CardSignResult r = signWithPin(hash32(), "1234", card);
        EXPECT_FALSE(r.ok || r.cancelled || r.pinIncorrect || r.pinLocked);
        EXPECT_EQ(r.errorText, "Card error. Please remove your card and insert it again.");
    }
}

TEST_F(CardSigningTest, KeypadCancelEndsWithoutStatus) {
    CertPtr card = insertAlice({.pinpad = true, .pinpadScript = "cancel:50"});
    const int before = pinpad::operationsInProgress();
    FakeGuiThread gui;
    gui.start(hash32(), card);
    EXPECT_GE(pinpad::operationsInProgress(), before + 1);
    auto d = gui.next();
    ASSERT_TRUE(d);
    EXPECT_TRUE(std::holds_alternative<End>(*d)) << "no status before the end";
    EXPECT_TRUE(counterBackTo(before));
    // Cancelling on the keypad takes exactly one login and posts End alone, with no status before
    // it.
    EXPECT_EQ(loginCalls(""), 1);
}

TEST_F(CardSigningTest, WrongPinOnTheKeypadIsReportedAndAskedAgain) {
    CertPtr card = insertAlice({.pinpad = true, .pinpadScript = "wrong:20, success:20"});
    const int before = pinpad::operationsInProgress();
    FakeGuiThread gui;
    gui.start(hash32(), card);
    auto d = gui.next();
    ASSERT_TRUE(d && std::holds_alternative<Status>(*d));
    EXPECT_EQ(std::get<Status>(*d).status, SigningStatus::PinIncorrect);
    // number is the remaining-attempt count: one wrong PIN out of the default 3 leaves 2.
    EXPECT_EQ(std::get<Status>(*d).number, 2);
    d = gui.next();
    ASSERT_TRUE(d && std::holds_alternative<Success>(*d));
    EXPECT_TRUE(verifySignature(stack.alice().key, hash32(), std::get<Success>(*d).signature));
    EXPECT_TRUE(counterBackTo(before));
}

TEST_F(CardSigningTest, CardPulledWhileTheReaderWaitsEnds) {
    CertPtr card = insertAlice({.pinpad = true, .pinpadScript = "hold"});
    const int before = pinpad::operationsInProgress();
    FakeGuiThread gui;
    gui.start(hash32(), card);
    // Waits until the trace shows the keypad waiting, so the card is pulled during the wait and
    // not before the login.
    ASSERT_TRUE(stack.waitForTrace("PinpadWaiting")) << "the keypad never waited";
    stack.remove(CardStack::kPort0);
    auto d = gui.next();
    ASSERT_TRUE(d);
    EXPECT_TRUE(std::holds_alternative<End>(*d));
    EXPECT_TRUE(counterBackTo(before));
}

TEST_F(CardSigningTest, LockedPinIsReportedUntilTheCardIsRemoved) {
    // With a single attempt, the first wrong PIN blocks the card. The loop then keeps reporting
    // PinLocked with 0 until the card is removed.
    CertPtr card = insertAlice({.attempts = 1, .pinpad = true, .pinpadScript = "wrong:20"});
    const int before = pinpad::operationsInProgress();
    FakeGuiThread gui;
    gui.start(hash32(), card);
    for (int i = 0; i < 3; ++i) {
        auto d = gui.next();
        ASSERT_TRUE(d && std::holds_alternative<Status>(*d)) << i;
        EXPECT_EQ(std::get<Status>(*d).status, SigningStatus::PinLocked);
        EXPECT_EQ(std::get<Status>(*d).number, 0);
    }
    stack.remove(CardStack::kPort0);
    // Any further PinLocked reports are drained, and the first report of another kind must be End.
    for (;;) {
        auto d = gui.next();
        ASSERT_TRUE(d);
        if (!std::holds_alternative<Status>(*d)) {
            EXPECT_TRUE(std::holds_alternative<End>(*d));
            break;
        }
    }
    EXPECT_TRUE(counterBackTo(before));
}

TEST_F(CardSigningTest, GenericErrorIsSilentThreeTimesThenReportedEveryPause) {
    // The failure is set at module level and applies to every C_Login call.
    CertPtr card =
        insertAlice({.pinpad = true, .pinpadScript = "success:0"}, "fail = C_Login 0x00000030");
    const int before = pinpad::operationsInProgress();
    FakeGuiThread gui;
    const auto started = std::chrono::steady_clock::now();
    gui.start(hash32(), card);
    std::vector<Status> reports;
    for (int i = 0; i < 4; ++i) {
        auto d = gui.next();
        ASSERT_TRUE(d && std::holds_alternative<Status>(*d)) << i;
        reports.push_back(std::get<Status>(*d));
        EXPECT_EQ(reports.back().status, SigningStatus::Error);
        EXPECT_EQ(reports.back().number, -1);
        if (i == 0) {
            // The first report follows the fourth failed login: three were retried silently,
            // each after a pause.
            EXPECT_GE(loginCalls("0x00000030"), 4);
            // The first report must come after at least four failed logins, and the three silent
            // retries before it must take at least 290 ms.
            EXPECT_GE(reports.back().at - started, 290ms);
        }
    }
    // One report per failed attempt, each after the pause.
    for (std::size_t i = 1; i < reports.size(); ++i) {
        EXPECT_GE(reports[i].at - reports[i - 1].at, 90ms);
    }
    stack.remove(CardStack::kPort0);
    for (;;) {
        auto d = gui.next();
        ASSERT_TRUE(d);
        if (!std::holds_alternative<Status>(*d)) {
            EXPECT_TRUE(std::holds_alternative<End>(*d));
            break;
        }
    }
    EXPECT_TRUE(counterBackTo(before));
}

TEST_F(CardSigningTest, WorkerWhoseDialogIsGoneStillEndsAndLowersTheCounter) {
    CertPtr card = insertAlice({.pinpad = true, .pinpadScript = "success:100"});
    const int before = pinpad::operationsInProgress();
    // The dialog's link drops every call: the worker runs on all the same.
    pinpad::StartSigning([](std::function<void()>) {}, hash32(), card, {}, {}, {});
    pinpad::StartSigning({}, hash32(), card, {}, {}, {});
    EXPECT_GE(pinpad::operationsInProgress(), before + 1);
    EXPECT_TRUE(counterBackTo(before));
    // One successful login per worker, so exactly two calls returned 0x00000000.
    EXPECT_EQ(loginCalls("0x00000000"), 2);
}

}  // namespace
}  // namespace ovik::pcsign::testing
