#pragma once
// How every flow handler ends its action: a cancellation as cancelled, any other failure shown in
// the error dialog and ended as failed with its code. The pipe client waiting for the action gets
// that outcome through the state machine.
#include <cstdint>
#include <functional>

#include "flows/flow_ui.h"

namespace ovik::pcsign {

// flow posts its own terminating event when it succeeds.
void runFlowGuarded(FlowUi& ui, std::int32_t actionContext, const std::function<void()>& flow);

}  // namespace ovik::pcsign
