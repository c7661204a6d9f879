/*
 * Saves the settings dialog's values through Settings, passing a check on the wallet session
 * cache.
 */
#include "flows/preferences.h"

#include "vcard/cert_cache.h"

namespace ovik::pcsign {

void savePreferences(const SettingsDialogValues& values, PrivacyTimerControl& privacyTimer) {
    Settings::get().saveSettingsDialog(values, privacyTimer, [] {
        CertCache& cache = CertCache::instance();
        const CertPtr identity = cache.findWalletIdentity();
        // True only when a wallet identity exists and has a cached session.
        return identity && cache.findSession(identity) != nullptr;
    });
}

}  // namespace ovik::pcsign
