#include "app/card_links.h"

#include "card/card_mgr.h"
#include "card/cert_cache.h"
#include "card/cert_cache_store.h"

// CARD-LINK: the PIN-pad operations counter joins here when it lands in card/; until then no
// PIN-pad operation is ever reported in progress.

namespace ovik::pcsign {

int pinpadOperationsInProgress() {
    return 0;  // CARD-LINK: the PIN-pad operations counter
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
    try {
        deleteAllCertificatesFromStore();
    } catch (...) {
        // The clean-up runs again at the next start.
    }
}

}  // namespace ovik::pcsign
