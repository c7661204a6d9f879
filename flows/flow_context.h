#pragma once
// What a flow works with: the dialogs, the card monitor, the certificate cache, the privacy timer
// and the clock. The program passes the process-wide objects; tests pass their own peers and
// clocks, so a branch that depends on time is reached without waiting.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "flows/flow_ui.h"

namespace ovik::pcsign {

class CardMgr;
class CertCache;
class PrivacyTimerControl;

struct FlowContext {
    FlowUi& ui;
    CardMgr& cards;
    CertCache& cache;
    PrivacyTimerControl& privacyTimer;
    // Seconds since 1970 UTC.
    std::function<std::int64_t()> now;
    // Today's date in local time (the update reminder is a calendar date).
    std::function<std::chrono::year_month_day()> today;
    // Puts a remote certificate in the virtual reader and waits for the store (insertVirtualCard).
    std::function<void(const std::string& der, const std::string& subCaDer,
                       const std::string& rootCaDer, bool is_DIW)>
        insertVirtualCard;
};

// A context over the process-wide card monitor and cache, the system clock and the real
// virtual-card installation.
FlowContext defaultFlowContext(FlowUi& ui, PrivacyTimerControl& privacyTimer);

}  // namespace ovik::pcsign
