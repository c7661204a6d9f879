/*
 * Wraps the platform's user certificate store for the certificate cache and installs a remote
 * signing certificate as a virtual card. Each store function opens its own store handle and
 * matches entries by a CertificateIdentity built from DER, not by the entry object.
 * insertVirtualCard drives a VirtualReaderClient, then polls isCertificateInStore until the
 * desktop has copied the certificate in or the configured number of checks runs out.
 */
#include "vcard/cert_cache_store.h"

#include <memory>
#include <thread>

#include "core/errors.h"
#include "core/translate.h"
#include "card/ovik_certificate.h"
#include "vcard/vreader_client.h"
#include "config/file_logger.h"
#include "platform/cert_store.h"

namespace ovik::pcsign {
namespace {

// A null store becomes an exception, so callers can use the handle without checking it.
std::unique_ptr<platform::CertificateStore> openStore() {
    std::unique_ptr<platform::CertificateStore> store = platform::CertificateStore::openUserStore();
    if (!store) {
        throw InternalErrorException(tr("Couldn't open the certificate store"));
    }
    return store;
}

// Built once per call from the wanted DER; a DER that cannot be parsed throws before the store is
// walked.
platform::CertificateIdentity contextOf(const std::string& der) {
    auto id = platform::CertificateIdentity::fromDer(der);
    if (!id) {
        throw InternalErrorException(tr("Couldn't create certificate context"));
    }
    return *id;
}

// Entries without encoded bytes or a parsed X.509 never match, and bytes that yield no identity
// are a mismatch rather than an error.
bool sameCertificate(const platform::StoredCertificate& entry,
                     const platform::CertificateIdentity& wanted) {
    if (entry.encoded.empty() || !entry.x509) {
        return false;
    }
    auto id = platform::CertificateIdentity::fromDer(entry.encoded);
    return id && *id == wanted;
}

}  // namespace

bool isCertificateInStore(const std::string& der) {
    auto store = openStore();
    const platform::CertificateIdentity wanted = contextOf(der);
    bool found = false;
    // The walk stops at the first match, so found stays true; each non-matching entry sets it back
    // to false.
    store->enumerate([&](const platform::StoredCertificate& entry) {
        found = sameCertificate(entry, wanted);
        return found ? platform::StoreVisit::Stop : platform::StoreVisit::Continue;
    });
    return found;
}

void deleteCertificateFromStore(const std::string& der) {
    auto store = openStore();
    const platform::CertificateIdentity wanted = contextOf(der);
    std::uint32_t error = 0;
    // Only the first matching entry is removed and its platform error code kept; with no match
    // error stays 0 and nothing is thrown.
    store->enumerate([&](const platform::StoredCertificate& entry) {
        if (!sameCertificate(entry, wanted)) {
            return platform::StoreVisit::Continue;
        }
        error = store->remove(entry);
        return platform::StoreVisit::Stop;
    });
    if (error != 0) {
        throw InternalErrorException(tr("Couldn't delete certificate"));
    }
}

void deleteAllCertificatesFromStore() {
    auto store = openStore();
    store->enumerate([&](const platform::StoredCertificate& entry) {
        if (entry.encoded.empty() || !entry.x509) {
            return platform::StoreVisit::Continue;
        }
        CertPtr cert;
        try {
            cert = OvikCertificate::create(entry.encoded);
        } catch (const std::exception&) {
            return platform::StoreVisit::Continue;  // not ours to judge, and not ours to delete
        }
        // A failed removal is logged with the thumbprint and the walk goes on, so one entry that
        // resists does not keep the others in place.
        if (cert->hasServicePolicy) {
            if (std::uint32_t error = store->remove(entry); error != 0) {
                logMessage("Couldn't delete certificate " +
                               platform::certificateThumbprint(entry.encoded) + ": " +
                               formatErrorCode(error),
                           Warning);
            }
        }
        return platform::StoreVisit::Continue;
    });
}

void insertVirtualCard(VirtualReaderClient& client, const PropagationWait& wait,
                       const std::string& der, const std::string& subCaDer,
                       const std::string& rootCaDer, bool is_DIW) {
    logMessage("Installing signing certificate in Windows certificate store...", Debug);
    // Already in the store: the card is inserted again without the preceding eject and without
    // waiting, since there is nothing left to propagate.
    if (isCertificateInStore(der)) {
        client.requestInsert(der, subCaDer, rootCaDer, is_DIW);
        logMessage("Certificate already in the store; vcard inserted", Debug);
        return;
    }
    // A virtual card of the same certificate left from before would keep the new one from being
    // propagated.
    client.eject(der);
    client.requestInsert(der, subCaDer, rootCaDer, is_DIW);
    logMessage("Virtual card inserted successfully", Debug);
    logMessage("Waiting for certificate to become available in Windows store...", Debug);
    // With the default PropagationWait this is up to 100 checks 100 ms apart, about 10 seconds.
    // The count is 1-based, so success on the first check logs "after 1 attempts".
    for (int check = 1; check <= wait.checks; ++check) {
        if (isCertificateInStore(der)) {
            logMessage(
                "Certificate propagated successfully after " + std::to_string(check) + " attempts",
                Debug);
            return;
        }
        std::this_thread::sleep_for(wait.interval);
    }
    logMessage("Certificate propagation timeout after " + std::to_string(wait.checks) + " attempts",
               Error);
    // The card is ejected so that a certificate that never reached the store is not left behind as
    // a virtual card.
    try {
        client.eject(der);
    } catch (const std::exception&) {
        // The card stays inserted; the timeout is what the user must hear about.
    }
    throw InternalErrorException(tr("Timeout; the certificate was not propagated"));
}

void insertVirtualCard(const std::string& der, const std::string& subCaDer,
                       const std::string& rootCaDer, bool is_DIW) {
    // Uses the process-wide client and the default wait.
    insertVirtualCard(virtualReaderClient(), PropagationWait{}, der, subCaDer, rootCaDer, is_DIW);
}

}  // namespace ovik::pcsign
