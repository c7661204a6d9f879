#pragma once
// The card monitor: follows the PC/SC readers, recognises eID cards, reads their authentication
// certificates and tells observers; and the gate through which dialogs sign with a card, named by
// its certificate.
#include <string>
#include <vector>

#include "card/card_observer.h"
#include "card/ovik_certificate.h"

namespace ovik::pcsign {

class CardMgr {
  public:
    virtual ~CardMgr() = default;

    // The process-wide monitor on the installed PKCS#11 module (created on first use).
    static CardMgr& instance();

    // Opens the PC/SC context, initialises the PKCS#11 manager and starts monitoring (once).
    virtual void start() = 0;
    // Stops monitoring and forgets every reader. Returns once the monitor thread has ended.
    virtual void stop() = 0;
    // The certificates of all recognised cards, in reader-name order.
    virtual std::vector<CertPtr> getCertificates() = 0;
    // Whether the reader holding the certificate has its own PIN pad; false when none holds it.
    virtual bool getPinpadState(const CertPtr& certificate) = 0;
    // Signs hash with the card holding the certificate after a login with pin (wiped afterwards).
    // UserCancelledException with an empty message when no reader holds the certificate; the
    // PKCS#11 manager's exceptions otherwise.
    virtual std::string signHash(const CertPtr& certificate, ByteView hash, std::string pin) = 0;
    // The same with the PIN entered on the reader; blocks while the reader waits for the user.
    virtual std::string signHashPinpad(const CertPtr& certificate, ByteView hash) = 0;
    // Some reader holds the certificate.
    virtual bool isPresent(const CertPtr& certificate) = 0;
    // Observers are called in the order they were added.
    virtual void addObserver(CardObserver* observer) = 0;
    // Removes the first occurrence; once it returns, no callback of that observer is running.
    virtual void removeObserver(CardObserver* observer) = 0;
};

}  // namespace ovik::pcsign
