/*
 * Thin wrappers that start and stop the card monitor, read the PIN-pad counter, and forget or
 * clear cached certificates.
 */
#include "app/card_links.h"

#include "card/card_mgr.h"
#include "vcard/cert_cache.h"
#include "vcard/cert_cache_store.h"
#include "card/pinpad_counter.h"

namespace ovik::pcsign {

int pinpadOperationsInProgress() {
    return pinpad::operationsInProgress();
}

void startCardMonitor(CardObserver* observer) {
    CardMgr::instance().start();
    CardMgr::instance().addObserver(observer);
}

void stopCardMonitor(CardObserver* observer) {
    CardMgr::instance().stop();
    CardMgr::instance().removeObserver(observer);
}

bool forgetCachedWalletIdentity() {
    CertCache& cache = CertCache::instance();
    // Returns true only when a wallet identity was found and forgotten; otherwise the cache is
    // left untouched.
    if (CertPtr identity = cache.findWalletIdentity()) {
        cache.forget(identity);
        return true;
    }
    return false;
}

void clearCertificateCacheAndCards() {
    CertCache::instance().clear();
}

void deleteAllStoreCertificates() {
    // Any exception is swallowed, so a failure never leaves this call.
    try {
        deleteAllCertificatesFromStore();
    } catch (...) {
        // The clean-up runs again at the next start.
    }
}

}  // namespace ovik::pcsign
