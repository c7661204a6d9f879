/*
 * Keeps two bounded lists keyed by an identity certificate, new entries in front: the certificate
 * stored for that identity, and its session. Every lookup and edit happens under one mutex.
 * Certificates that leave the list are collected inside the lock and cleaned up after it is
 * released, by deleting them from the store and ejecting them from the virtual reader, unless an
 * equal certificate is cached again by then. Sessions are only dropped, with no clean-up.
 */
#include "vcard/cert_cache.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>
#include <vector>

#include "backend/auth_api.h"
#include "config/file_logger.h"
#include "vcard/cert_cache_store.h"
#include "vcard/vreader_client.h"

namespace ovik::pcsign {
namespace {

template <class List>
auto findEntry(List& list, const CertPtr& identity) {
    // Entries match by identity->isSame, so two pointers to equal certificates find the same
    // entry.
    return std::find_if(list.begin(), list.end(),
                        [&](const auto& e) { return e.identity->isSame(identity); });
}

// Puts (identity, value) in front, dropping the oldest entry of a full list without clean-up.
template <class List, class T>
void insertFront(List& list, std::size_t capacity, const CertPtr& identity, const T& value) {
    // With capacity 3 and three entries, the last one is dropped before the new one goes in front,
    // leaving 3.
    while (!list.empty() && list.size() >= capacity) {
        list.pop_back();
    }
    list.push_front({identity, value});
}

}  // namespace

CertCache& CertCache::instance() {
    // A function-local static, built with default options on the first call and returned on every
    // later call.
    static CertCacheImpl cache;
    return cache;
}

CertCacheImpl::CertCacheImpl(CertCacheOptions options, VirtualReaderClient* client)
    : options_(std::move(options)), client_(client ? *client : virtualReaderClient()) {
    // Without a clock, the wall time in seconds is used. A capacity of 0 is raised to 1, so each
    // list keeps at least its newest entry.
    if (!options_.now) {
        options_.now = [] { return static_cast<std::int64_t>(std::time(nullptr)); };
    }
    if (options_.capacity == 0) {
        options_.capacity = 1;
    }
}

void CertCacheImpl::cleanUp(const std::vector<CertPtr>& removed) {
    for (const CertPtr& certificate : removed) {
        // Stored again since it was removed (another thread's login): its card stays.
        if (cached(certificate)) {
            continue;
        }
        cleanUp(certificate);
    }
}

bool CertCacheImpl::cached(const CertPtr& certificate) {
    std::lock_guard lock(mutex_);
    return std::any_of(certificates_.begin(), certificates_.end(),
                       [&](const auto& e) { return e.value->isSame(certificate); });
}

void CertCacheImpl::cleanUp(const CertPtr& certificate) {
    // Each step catches std::exception on its own, so a store failure still lets the eject run.
    try {
        deleteCertificateFromStore(certificate->der);
    } catch (const std::exception&) {
    }
    try {
        client_.eject(certificate->der);
    } catch (const std::exception&) {
    }
}

void CertCacheImpl::storeSession(const CertPtr& identity, const SessionPtr& session) {
    if (!identity || !session) {
        return;
    }
    std::lock_guard lock(mutex_);
    // An existing identity has its session replaced in place; the entry keeps its position and is
    // not moved to the front.
    if (auto it = findEntry(sessions_, identity); it != sessions_.end()) {
        it->value = session;
        return;
    }
    insertFront(sessions_, options_.capacity, identity, session);
}

void CertCacheImpl::storeCertificate(const CertPtr& identity, const CertPtr& certificate) {
    if (!identity || !certificate) {
        return;
    }
    std::vector<CertPtr> removed;
    {
        std::lock_guard lock(mutex_);
        if (auto it = findEntry(certificates_, identity); it != certificates_.end()) {
            // The old certificate is cleaned up after the lock is released; if it isSame as the
            // new one, cached() finds it and it is kept.
            removed.push_back(std::exchange(it->value, certificate));
        } else {
            insertFront(certificates_, options_.capacity, identity, certificate);
        }
    }
    cleanUp(removed);
}

void CertCacheImpl::forget(const CertPtr& identity) {
    if (!identity) {
        return;
    }
    std::vector<CertPtr> removed;
    {
        std::lock_guard lock(mutex_);
        if (auto it = findEntry(certificates_, identity); it != certificates_.end()) {
            removed.push_back(it->value);
            certificates_.erase(it);
        }
        if (auto it = findEntry(sessions_, identity); it != sessions_.end()) {
            // The session is dropped with no clean-up call.
            sessions_.erase(it);
        }
    }
    cleanUp(removed);
}

void CertCacheImpl::forgetUser(const std::string& nationalNumber) {
    if (nationalNumber.empty()) {
        return;
    }
    std::vector<CertPtr> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = certificates_.begin(); it != certificates_.end();) {
            // Certificates match on their own national number and sessions on their identity's, so
            // the two tests may pick different entries.
            if (it->value->nationalNumber == nationalNumber) {
                removed.push_back(it->value);
                it = certificates_.erase(it);
            } else {
                ++it;
            }
        }
        sessions_.remove_if(
            [&](const auto& e) { return e.identity->nationalNumber == nationalNumber; });
    }
    cleanUp(removed);
}

CertPtr CertCacheImpl::findCertificate(const CertPtr& identity) {
    if (!identity) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto it = findEntry(certificates_, identity);
    return it == certificates_.end() ? nullptr : it->value;
}

CertPtr CertCacheImpl::findWalletIdentity() {
    std::lock_guard lock(mutex_);
    for (const auto& e : certificates_) {
        // The first match in list order wins: newest inserted first, unless an entry was replaced
        // in place.
        if (e.value->servicePolicy == 2) {
            return e.value;
        }
    }
    return nullptr;
}

SessionPtr CertCacheImpl::findSession(const CertPtr& identity) {
    if (!identity) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    auto it = findEntry(sessions_, identity);
    return it == sessions_.end() ? nullptr : it->value;
}

SessionPtr CertCacheImpl::findSessionById(const std::string& sessionId) {
    std::lock_guard lock(mutex_);
    for (const auto& e : sessions_) {
        // A linear scan by sessionId; the first session with that id wins.
        if (e.value->sessionId() == sessionId) {
            return e.value;
        }
    }
    return nullptr;
}

CertPtr CertCacheImpl::findIdentityOf(const CertPtr& certificate) {
    if (!certificate) {
        return nullptr;
    }
    std::lock_guard lock(mutex_);
    for (const auto& e : certificates_) {
        // A reverse lookup by certificate value rather than by identity key.
        if (e.value->isSame(certificate)) {
            return e.identity;
        }
    }
    return nullptr;
}

std::int64_t CertCacheImpl::earliestExpiry() {
    std::lock_guard lock(mutex_);
    if (certificates_.empty()) {
        // 0 marks an empty cache. Otherwise the result is the smallest notAfter: entries with 500
        // and 300 give 300.
        return 0;
    }
    std::int64_t earliest = std::numeric_limits<std::int64_t>::max();
    for (const auto& e : certificates_) {
        earliest = std::min(earliest, e.value->notAfter);
    }
    return earliest;
}

void CertCacheImpl::purgeExpired() {
    const std::int64_t now = options_.now();
    std::vector<CertPtr> removed;
    {
        std::lock_guard lock(mutex_);
        for (auto it = certificates_.begin(); it != certificates_.end();) {
            // Strictly earlier than now, so a certificate whose notAfter equals now stays until
            // the next purge.
            if (it->value->notAfter < now) {
                removed.push_back(it->value);
                it = certificates_.erase(it);
            } else {
                ++it;
            }
        }
        // Expired sessions are dropped with no clean-up.
        sessions_.remove_if([&](const auto& e) { return e.value->expiration() < now; });
    }
    cleanUp(removed);
}

void CertCacheImpl::clear() {
    {
        // Both lists are emptied under the lock. The store and the reader are reached after it is
        // released, with one call each instead of a per-certificate cleanUp.
        std::lock_guard lock(mutex_);
        certificates_.clear();
        sessions_.clear();
    }
    try {
        deleteAllCertificatesFromStore();
    } catch (const std::exception&) {
    }
    try {
        client_.eject(std::string());
        logMessage("All vcards ejected: ", Debug);
    } catch (const std::exception&) {
    }
}

}  // namespace ovik::pcsign
