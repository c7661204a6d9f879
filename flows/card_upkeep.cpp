/*
 * Keeps virtual cards in step with the physical eID cards: a recognised card gets its cached
 * remote certificate installed, an ejected one has it removed from the store and the reader, and
 * idle upkeep settles the card of a finished action. The two event handlers skip the running
 * action's own card, so that card is handled only by upkeepAtIdle. upkeepAtIdle clears both
 * references it is given.
 */
#include "flows/card_upkeep.h"

#include "card/card_mgr.h"
#include "core/errors.h"
#include "vcard/cert_cache.h"
#include "vcard/cert_cache_store.h"
#include "vcard/vreader_client.h"

namespace ovik::pcsign {
namespace {

bool isActionCard(const CertPtr& card, const CertPtr& actionIdentity) {
    // True only when both pointers are set and name the same card; a null on either side means the
    // event is handled normally.
    return actionIdentity && card && actionIdentity->isSame(card);
}

void removeFromStoreAndReader(const std::string& der) {
    // Each removal has its own try, so a failed store deletion still lets the virtual card be
    // ejected; failures of both are swallowed.
    try {
        deleteCertificateFromStore(der);
    } catch (...) {
    }
    try {
        ejectVirtualCard(der);
    } catch (...) {
    }
}

}  // namespace

void onCardRecognized(FlowContext& ctx, const CertPtr& card, const CertPtr& actionIdentity) {
    if (isActionCard(card, actionIdentity)) {
        return;
    }
    try {
        // No cached certificate means there is nothing to install, and the card is left alone.
        if (CertPtr cached = ctx.cache.findCertificate(card)) {
            ctx.insertVirtualCard(cached->der, cached->subCaDer, cached->rootCaDer, false);
        }
    } catch (const OvikException& e) {
        // The event belongs to no action, so the error is shown without an action context; other
        // failures are dropped.
        ctx.ui.showError(e, kNoAction);
    } catch (...) {
    }
}

void onCardEjected(FlowContext& ctx, const CertPtr& card, const CertPtr& actionIdentity) {
    if (isActionCard(card, actionIdentity)) {
        return;
    }
    try {
        if (CertPtr cached = ctx.cache.findCertificate(card)) {
            removeFromStoreAndReader(cached->der);
        }
    } catch (...) {
    }
}

void upkeepAtIdle(FlowContext& ctx, CertPtr& actionIdentity, CertPtr& pendingCertificate) {
    // Holds a failure from outside the OvikException family, so the clearing and the purge below
    // still run before it is rethrown.
    std::exception_ptr other;
    if (actionIdentity) {
        try {
            if (!ctx.cards.isPresent(actionIdentity)) {
                // The card left during the action (its ejection was left to this step): its
                // remote certificate, not the card's own, is what sits in the store and reader.
                if (CertPtr cached = ctx.cache.findCertificate(actionIdentity)) {
                    removeFromStoreAndReader(cached->der);
                }
            } else if (pendingCertificate) {
                // The pending certificate is cached under the identity before installation, so a
                // later recognition of this card installs it again.
                ctx.cache.storeCertificate(actionIdentity, pendingCertificate);
                ctx.insertVirtualCard(pendingCertificate->der, pendingCertificate->subCaDer,
                                      pendingCertificate->rootCaDer, false);
            }
        } catch (const OvikException& e) {
            ctx.ui.showError(e, kNoAction);
        } catch (...) {
            other = std::current_exception();
        }
    }
    // Both references are cleared on every path, failures included.
    actionIdentity.reset();
    pendingCertificate.reset();
    // Runs even when there was no action identity.
    ctx.cache.purgeExpired();
    if (other) {
        std::rethrow_exception(other);
    }
}

}  // namespace ovik::pcsign
