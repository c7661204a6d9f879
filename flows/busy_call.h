#pragma once
// A flow's service call between two dialogs. The flow runs on the GUI thread; the call runs
// through FlowUi::runBusy, so the program keeps handling events (busy cursor, its windows closed
// to input) until the answer is there, and what the call threw reaches the flow unchanged.
#include <optional>
#include <type_traits>
#include <utility>

#include "flows/flow_ui.h"

namespace ovik::pcsign {

// `work` runs on another thread: it reaches the service, the locked cache and settings and the
// virtual reader, never FlowUi or a window.
template <class Work>
std::invoke_result_t<Work&> busyCall(FlowUi& ui, Work&& work) {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
        ui.runBusy(work);
    } else {
        std::optional<Result> result;
        ui.runBusy([&] { result.emplace(work()); });
        return std::move(*result);
    }
}

}  // namespace ovik::pcsign
