/*
 * Runs the application state machine through its states and events with a fake Application that
 * logs each requested effect as a string, so tests can compare the exact sequence of effects.
 * States are reached only by posting accepted start events. Each outcome is read from what
 * postEvent throws: still_busy_exception when a request meets a running action, and
 * not_allowed_exception when the event has no meaning in that state. ReplySlot carries the result
 * of an action back to whoever requested it.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"

using namespace ovik::pcsign;
using namespace ovik::pcsign::state;

namespace {

// Records every effect the machine asks for, in order.
struct RecordingApp : Application {
    // Effects in the order the machine asked for them; enter clears the list, so each check sees
    // only the effects of the event under test.
    std::vector<std::string> effects;
    void queueActionStarted(std::uint64_t h) override {
        effects.push_back("started:" + std::to_string(h));
    }
    void queueStartRetrieveFlow(bool fromPipe) override {
        effects.push_back(std::string("retrieve-flow:") + (fromPipe ? "pipe" : "tray"));
    }
    void queueStartAccountFlow() override { effects.push_back("account-flow"); }
    void queueStartSigningFlow(const BulkSignData& work) override {
        effects.push_back("signing-flow:" + std::to_string(work.docs.size()));
    }
    void queueTransitionToIdle() override { effects.push_back("to-idle"); }
    void queueStillBusy() override { effects.push_back("still-busy"); }
    void clearCertificateCache() override { effects.push_back("clear-cache"); }
};

enum class Outcome { Accept, Busy, Refuse };

const char* stateName(const State& s) {
    // Indexed by the State variant's alternative, so the order must follow the row order of the
    // transition table: idle, retrieving, account, signing.
    static const char* names[] = {"idle", "retrieving_certificate", "showing_account", "signing"};
    return names[s.index()];
}

// Drives a fresh machine into the given state (0..3) through accepted events.
void enter(StateMachine& m, RecordingApp& app, ReplySlot* slot, std::size_t state) {
    // Only the three start events are posted; state 0 posts nothing. The account request carries a
    // null slot and the other two carry the given one, which a later ending event then fulfils.
    switch (state) {
        case 1:
            m.postEvent(retrieve_requested{&app, slot, 7, true});
            break;
        case 2:
            m.postEvent(account_requested{&app, nullptr});
            break;
        case 3:
            m.postEvent(sign_requested{&app, slot, BulkSignData{"c", {{"h", "n"}}}});
            break;
        default:
            break;
    }
    app.effects.clear();
}

// Index order matches the columns of the transition table; every index above 6 gives
// action_cancelled.
Event makeEvent(std::size_t index, RecordingApp& app, ReplySlot* slot) {
    switch (index) {
        case 0:
            return retrieve_requested{&app, slot, 5, true};
        case 1:
            return certificate_retrieved{nullptr};
        case 2:
            return account_requested{&app, nullptr};
        case 3:
            return account_closed{};
        case 4:
            // Two documents, so an accepted signing start logs signing-flow:2.
            return sign_requested{&app, slot, BulkSignData{"c", {{"h", ""}, {"i", ""}}}};
        case 5:
            return signatures_ready{{"sig"}};
        case 6:
            return action_failed{CONNECTIVITY_ERROR};
        default:
            return action_cancelled{};
    }
}

// The whole table: every (state, event) pair, with its outcome and the state it leads to.
TEST(StateMachine, EveryTransitionPair) {
    // [state][event] -> outcome; events in variant order.
    const Outcome A = Outcome::Accept, B = Outcome::Busy, R = Outcome::Refuse;
    // Rows are states and columns are events. A is accepted, B is refused with the still-busy
    // effect, and R is refused with no effect. A retrieval or signing request is busy during
    // retrieval or account but refused during signing, and the ending events are accepted only
    // while an action runs.
    const Outcome table[4][8] = {
        // retr  cert  acct  closed sign  sigs  failed cancelled
        {A, R, A, R, A, R, R, R},  // idle
        {B, A, R, R, B, R, A, A},  // retrieving_certificate
        {B, R, R, A, B, R, A, A},  // showing_account
        {R, R, R, R, R, A, A, A},  // signing
    };
    // The state an idle machine lands in after accepting event e: retrieval gives 1, account gives
    // 2, signing gives 3. This is only consulted for row 0.
    const std::size_t startTarget[8] = {1, 0, 2, 0, 3, 0, 0, 0};

    for (std::size_t s = 0; s < 4; ++s) {
        for (std::size_t e = 0; e < 8; ++e) {
            // A fresh machine, app and slots for each pair, so no pair sees another pair's state
            // or effects.
            StateMachine m;
            RecordingApp app;
            ReplySlot holder;  // the slot of the running action
            enter(m, app, &holder, s);
            // The event under test carries its own slot, separate from the holder of the running
            // action.
            ReplySlot requester;
            Event event = makeEvent(e, app, &requester);
            SCOPED_TRACE(std::string(stateName(m.current())) + " event " + std::to_string(e));

            // No exception means the event was accepted.
            Outcome got = Outcome::Accept;
            try {
                m.postEvent(std::move(event));
            } catch (const still_busy_exception&) {
                got = Outcome::Busy;
            } catch (const not_allowed_exception&) {
                got = Outcome::Refuse;
            }
            EXPECT_EQ(got, table[s][e]);

            // A busy or refused event leaves the state unchanged. Busy asks only for the
            // still-busy notice, and a refusal asks for nothing at all.
            if (got == Outcome::Busy) {
                EXPECT_EQ(app.effects, std::vector<std::string>{"still-busy"});
                EXPECT_EQ(m.current().index(), s);
            } else if (got == Outcome::Refuse) {
                EXPECT_TRUE(app.effects.empty());
                EXPECT_EQ(m.current().index(), s);
            } else if (s == 0) {
                EXPECT_EQ(m.current().index(), startTarget[e]);
            } else {
                // An event accepted in a busy state ends the action: the machine returns to idle,
                // and to-idle comes first, before any cache clearing.
                EXPECT_EQ(m.current().index(), 0u);
                ASSERT_FALSE(app.effects.empty());
                EXPECT_EQ(app.effects.front(), "to-idle");
            }
        }
    }
}

// Each start first reports the window handle, then queues its flow. The account request reports 0,
// and the signing request reports the largest std::uint64_t value.
TEST(StateMachine, StartsQueueTheirFlowsWithTheirWindowHandles) {
    struct Case {
        std::size_t event;
        std::vector<std::string> effects;
    } cases[] = {
        {0, {"started:5", "retrieve-flow:pipe"}},
        {2, {"started:0", "account-flow"}},
        {4, {"started:18446744073709551615", "signing-flow:2"}},
    };
    for (const auto& c : cases) {
        StateMachine m;
        RecordingApp app;
        ReplySlot slot;
        m.postEvent(makeEvent(c.event, app, &slot));
        EXPECT_EQ(app.effects, c.effects);
    }
    StateMachine m;
    RecordingApp app;
    // A tray request has no slot and fromPipe false, so the flow is queued as tray.
    m.postEvent(retrieve_requested{&app, nullptr, 0, false});
    EXPECT_EQ(app.effects, (std::vector<std::string>{"started:0", "retrieve-flow:tray"}));
    m.postEvent(certificate_retrieved{nullptr});  // a tray request has no slot: nothing to fulfil
    EXPECT_EQ(m.current().index(), 0u);
}

// Each row enters a state with the requester's slot, posts an ending event, then checks what the
// slot holds and whether the cache was cleared. In these rows only SERVER_ERROR clears the cache;
// TIMEOUT and cancellation do not.
TEST(StateMachine, EndingEventsFulfilTheRequestersSlot) {
    struct Case {
        std::size_t state;
        Event end;
        SlotResult expected;
        bool clearsCache;
    };
    auto cert = CertPtr();  // an empty pointer is a valid value: "no certificate"
    std::vector<Case> cases;
    cases.push_back({1, certificate_retrieved{cert}, SlotResult(cert), false});
    cases.push_back({1, action_cancelled{}, SlotResult(CANCELLED), false});
    cases.push_back({1, action_failed{SERVER_ERROR}, SlotResult(SERVER_ERROR), true});
    cases.push_back({1, action_failed{TIMEOUT}, SlotResult(TIMEOUT), false});
    cases.push_back({3, signatures_ready{{"s1", "s2"}}, SlotResult(Signatures{"s1", "s2"}), false});
    cases.push_back({3, action_failed{SERVER_ERROR}, SlotResult(SERVER_ERROR), true});
    cases.push_back({3, action_cancelled{}, SlotResult(CANCELLED), false});
    for (auto& c : cases) {
        StateMachine m;
        RecordingApp app;
        ReplySlot slot;
        enter(m, app, &slot, c.state);
        m.postEvent(std::move(c.end));
        // No other thread runs here, so postEvent has filled the slot before wait is called.
        EXPECT_EQ(slot.wait(), c.expected);
        bool cleared =
            std::find(app.effects.begin(), app.effects.end(), "clear-cache") != app.effects.end();
        EXPECT_EQ(cleared, c.clearsCache);
    }

    // The account flow's slot is null; a failure with SERVER_ERROR still clears the cache.
    StateMachine m;
    RecordingApp app;
    enter(m, app, nullptr, 2);
    m.postEvent(action_failed{SERVER_ERROR});
    // The order is fixed: the machine returns to idle first, then asks for the cache clear.
    EXPECT_EQ(app.effects, (std::vector<std::string>{"to-idle", "clear-cache"}));
}

// Only a signing tool's request makes room: the user who clicks the tray's retrieval while the
// menu was opened before another request started gets the busy message, and the running action
// (and its requester's dialog) go on untouched.
TEST(StateMachine, TrayRetrievalWhileBusyIsRefusedWithoutClosingTheRunningAction) {
    // The three busy states: retrieving, account and signing.
    for (std::size_t s : {1u, 2u, 3u}) {
        StateMachine m;
        RecordingApp app;
        ReplySlot holder;
        enter(m, app, &holder, s);
        SCOPED_TRACE(stateName(m.current()));
        EXPECT_THROW(m.postEvent(retrieve_requested{&app, nullptr, 0, false}),
                     not_allowed_exception);
        EXPECT_TRUE(app.effects.empty());
        EXPECT_EQ(m.current().index(), s);
        // The pipe's request in the same state is unchanged.
        EXPECT_THROW(m.postEvent(retrieve_requested{&app, nullptr, 0, true}), state_exception);
    }
}

// An ending event with no action running is refused and asks for nothing, so a late failure leaves
// an idle machine as it was.
TEST(StateMachine, AFailureAfterTheStateWasResetChangesNothing) {
    StateMachine m;
    RecordingApp app;
    EXPECT_THROW(m.postEvent(action_failed{INTERNAL_ERROR}), not_allowed_exception);
    EXPECT_TRUE(app.effects.empty());
    EXPECT_EQ(m.current().index(), 0u);
}

// Cancelling the first retrieval frees the machine at once. The second request, busy a moment
// before, is then accepted, and the first requester's slot reports CANCELLED.
TEST(StateMachine, AcceptsANewRequestAsSoonAsTheActionEnded) {
    StateMachine m;
    RecordingApp app;
    ReplySlot first;
    m.postEvent(retrieve_requested{&app, &first, 0, true});
    ReplySlot second;
    EXPECT_THROW(m.postEvent(retrieve_requested{&app, &second, 0, true}), still_busy_exception);
    m.postEvent(action_cancelled{});
    EXPECT_NO_THROW(m.postEvent(retrieve_requested{&app, &second, 0, true}));
    EXPECT_EQ(first.wait(), SlotResult(CANCELLED));
}

}  // namespace
