#pragma once
// The sessions and remote signing certificates of the users who logged in lately, each filed under
// an identity: the eID card's authentication certificate, or for a wallet login the remote
// certificate itself. Lets a later request sign without a new login, and puts the remote
// certificate back when the card returns. Removing a certificate also removes it from the user's
// store and ejects its virtual card.
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "card/ovik_certificate.h"

namespace ovik::pcsign {

class AuthSession;
class VirtualReaderClient;
using SessionPtr = std::shared_ptr<AuthSession>;

class CertCache {
  public:
    virtual ~CertCache() = default;

    // The process-wide cache, created on first use.
    static CertCache& instance();

    // Identities are compared with isSame, never by pointer; a null identity, certificate or
    // session stores nothing and finds nothing.
    virtual void storeSession(const CertPtr& identity, const SessionPtr& session) = 0;
    virtual void storeCertificate(const CertPtr& identity, const CertPtr& certificate) = 0;
    virtual void forget(const CertPtr& identity) = 0;
    virtual void forgetUser(const std::string& nationalNumber) = 0;
    virtual CertPtr findCertificate(const CertPtr& identity) = 0;
    virtual CertPtr findWalletIdentity() = 0;
    virtual SessionPtr findSession(const CertPtr& identity) = 0;
    virtual SessionPtr findSessionById(const std::string& sessionId) = 0;
    virtual CertPtr findIdentityOf(const CertPtr& certificate) = 0;
    // Smallest notAfter of the cached certificates; 0 when there are none.
    virtual std::int64_t earliestExpiry() = 0;
    virtual void purgeExpired() = 0;
    // Empties both lists, then removes every signing-service certificate from the store and ejects
    // every virtual card; failures of that clean-up are ignored.
    virtual void clear() = 0;
};

struct CertCacheOptions {
    std::size_t capacity = 11;
    // Seconds since 1970 UTC; replaceable so that expiry can be tested at an exact instant.
    std::function<std::int64_t()> now;
};

class CertCacheImpl final : public CertCache {
  public:
    // client: the virtual reader client used for ejecting; the process-wide one when null.
    explicit CertCacheImpl(CertCacheOptions options = {}, VirtualReaderClient* client = nullptr);

    void storeSession(const CertPtr& identity, const SessionPtr& session) override;
    void storeCertificate(const CertPtr& identity, const CertPtr& certificate) override;
    void forget(const CertPtr& identity) override;
    void forgetUser(const std::string& nationalNumber) override;
    CertPtr findCertificate(const CertPtr& identity) override;
    CertPtr findWalletIdentity() override;
    SessionPtr findSession(const CertPtr& identity) override;
    SessionPtr findSessionById(const std::string& sessionId) override;
    CertPtr findIdentityOf(const CertPtr& certificate) override;
    std::int64_t earliestExpiry() override;
    void purgeExpired() override;
    void clear() override;

  private:
    template <class T>
    struct Entry {
        CertPtr identity;
        T value;
    };
    // Removes the certificate from the store and ejects its virtual card, ignoring failures.
    // Called without the lock: the virtual reader may take its time, and readers of the cache
    // must not wait for it.
    void cleanUp(const CertPtr& certificate);
    // The same for certificates just removed from the lists, skipping any stored again since.
    void cleanUp(const std::vector<CertPtr>& removed);
    bool cached(const CertPtr& certificate);

    CertCacheOptions options_;
    VirtualReaderClient& client_;
    // Guards both lists, held only while they are read or changed: never across the store or the
    // virtual reader (their clean-up runs after it is released), and no other lock is taken
    // inside it.
    std::mutex mutex_;
    std::list<Entry<CertPtr>> certificates_;  // most recently inserted first
    std::list<Entry<SessionPtr>> sessions_;   // most recently inserted first
};

}  // namespace ovik::pcsign
