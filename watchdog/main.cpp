// scrivoWatchdog: no arguments, no window, no log. The expected signer of the program it starts
// and the pause between passes are fixed when it is built.
#include "watchdog/watchdog.h"

#ifndef SCRIVO_WATCHDOG_SIGNER_SHA1
#error "SCRIVO_WATCHDOG_SIGNER_SHA1 must name the code-signing certificate's SHA-1 thumbprint"
#endif
#ifndef SCRIVO_WATCHDOG_INTERVAL_MS
#define SCRIVO_WATCHDOG_INTERVAL_MS 5000
#endif

int main() {
    auto signer = ovik::pcsign::platform::parseThumbprint(SCRIVO_WATCHDOG_SIGNER_SHA1);
    static_assert(SCRIVO_WATCHDOG_INTERVAL_MS > 0);
    if (!signer) {
        return 1;
    }
    return ovik::pcsign::watchdog::run(*signer,
                                       std::chrono::milliseconds(SCRIVO_WATCHDOG_INTERVAL_MS));
}
