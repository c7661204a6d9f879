#include "core/app_state.h"

namespace ovik::pcsign::state {
namespace {

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};

void fulfil(ReplySlot* slot, SlotResult result) {
    if (slot) {
        slot->fulfil(std::move(result));
    }
}

[[noreturn]] void refuse() {
    throw not_allowed_exception();
}

[[noreturn]] void refuseBusy(Application* app) {
    if (app) {
        app->queueStillBusy();
    }
    throw still_busy_exception();
}

[[noreturn]] void refuseBusyFromPipe(const retrieve_requested& e) {
    if (!e.fromPipe) {
        refuse();
    }
    refuseBusy(e.app);
}

// Ending an action the same way whatever the busy state: back to idle, hand the result over.
template <class Busy>
State finish(const Busy& busy, SlotResult result) {
    busy.app->queueTransitionToIdle();
    fulfil(busy.slot, std::move(result));
    return idle{};
}

template <class Busy>
State fail(const Busy& busy, Code code) {
    busy.app->queueTransitionToIdle();
    fulfil(busy.slot, code);
    if (code == SERVER_ERROR) {
        busy.app->clearCertificateCache();
    }
    return idle{};
}

// The transition table. Pairs without an entry are refused.
State transition(const State& state, Event& event) {
    return std::visit(
        overloaded{
            // idle: only a start is accepted.
            [](const idle&, retrieve_requested& e) -> State {
                e.app->queueActionStarted(e.windowHandle);
                e.app->queueStartRetrieveFlow(e.fromPipe);
                return retrieving_certificate{e.slot, e.app, e.fromPipe};
            },
            [](const idle&, account_requested& e) -> State {
                e.app->queueActionStarted(0);
                e.app->queueStartAccountFlow();
                return showing_account{e.slot, e.app};
            },
            [](const idle&, sign_requested& e) -> State {
                e.app->queueActionStarted(kPdfReaderWindow);
                e.app->queueStartSigningFlow(e.work);
                return signing{e.slot, e.app};
            },

            // A retrieval or the account information may be closed to make room for a signing
            // tool. The user's own tray click while busy changes nothing (the menu may have been
            // opened before a tool's request started): the tray shows that scrivo is busy.
            [](const retrieving_certificate&, retrieve_requested& e) -> State {
                refuseBusyFromPipe(e);
            },
            [](const retrieving_certificate&, sign_requested& e) -> State { refuseBusy(e.app); },
            [](const showing_account&, retrieve_requested& e) -> State { refuseBusyFromPipe(e); },
            [](const showing_account&, sign_requested& e) -> State { refuseBusy(e.app); },

            [](const retrieving_certificate& s, certificate_retrieved& e) -> State {
                return finish(s, std::move(e.certificate));
            },
            [](const showing_account& s, account_closed&) -> State { return finish(s, Done{}); },
            [](const signing& s, signatures_ready& e) -> State {
                return finish(s, std::move(e.signatures));
            },

            [](const retrieving_certificate& s, action_failed& e) -> State {
                return fail(s, e.code);
            },
            [](const showing_account& s, action_failed& e) -> State { return fail(s, e.code); },
            [](const signing& s, action_failed& e) -> State { return fail(s, e.code); },

            [](const retrieving_certificate& s, action_cancelled&) -> State {
                return finish(s, CANCELLED);
            },
            [](const showing_account& s, action_cancelled&) -> State {
                return finish(s, CANCELLED);
            },
            [](const signing& s, action_cancelled&) -> State { return finish(s, CANCELLED); },

            [](const auto&, auto&) -> State { refuse(); },
        },
        state, event);
}

}  // namespace

void StateMachine::postEvent(Event event) {
    std::lock_guard lock(mutex_);
    state_ = transition(state_, event);
}

State StateMachine::current() const {
    std::lock_guard lock(mutex_);
    return state_;
}

StateMachine& machine() {
    static StateMachine instance;
    return instance;
}

}  // namespace ovik::pcsign::state
