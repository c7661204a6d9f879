#include "flows/flow_guard.h"

#include "core/app_state.h"
#include "core/errors.h"
#include "flows/onboarding.h"

namespace ovik::pcsign {
namespace {

// The terminating event of a failed action; when it is refused (the action was already ended)
// there is nobody left to tell.
void endFailed(Code code) {
    try {
        state::postEvent(state::action_failed{code});
    } catch (...) {
    }
}

}  // namespace

void runFlowGuarded(FlowUi& ui, std::int32_t actionContext, const std::function<void()>& flow) {
    // However the flow ended, an agreement file it could not remove when its step ended is tried
    // again now (the viewer that held it may have let go).
    struct Leftovers {
        ~Leftovers() { removeLeftoverAgreementFiles(); }
    } leftovers;
    try {
        flow();
    } catch (const UserCancelledException&) {
        try {
            state::postEvent(state::action_cancelled{});
        } catch (const std::exception& e) {
            ui.showError(e.what());
            endFailed(INTERNAL_ERROR);
        }
    } catch (const OvikException& e) {
        ui.showError(e, actionContext);
        endFailed(e.code());
    } catch (const std::exception& e) {
        ui.showError(e.what());
        endFailed(INTERNAL_ERROR);
    }
}

}  // namespace ovik::pcsign
