#include "app/card_links.h"

#include "card/card_mgr.h"

// CARD-LINK: the certificate cache and the PIN-pad counter are joined here as they land in card/;
// until then the calls marked CARD-LINK do nothing.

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
    // CARD-LINK: CertCache::instance().findWalletIdentity() / forget(identity)
    return false;
}

void clearCertificateCacheAndCards() {
    // CARD-LINK: CertCache::instance().clear()
}

void deleteAllStoreCertificates() {
    // CARD-LINK: deleteAllCertificatesFromStore(), errors swallowed
}

}  // namespace ovik::pcsign
