#pragma once
// The one way into the eID middleware's PKCS#11 module: reader names to slots, the PIN-pad flag,
// the card's authentication certificate and signatures with its authentication key. Its only
// caller is the card monitor, which owns the calling discipline (thread, signing lock, slot).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "card/ovik_certificate.h"

namespace ovik::pcsign {

// A PKCS#11 slot identifier as the monitor stores it; 0xFFFFFFFF means "no slot".
using SlotId = std::uint32_t;
inline constexpr SlotId kNoSlot = 0xFFFFFFFF;

// Reader name (UTF-8, as PC/SC lists it) to the slot whose description begins with it.
using SlotMap = std::map<std::string, SlotId>;

class Pkcs11Mgr {
  public:
    virtual ~Pkcs11Mgr() = default;

    // The process-wide manager on the installed module (created on first use, finalised at exit).
    static Pkcs11Mgr& instance();

    // Loads and initialises the module. True when usable; failures are logged, never thrown.
    virtual bool initialize() = 0;
    // Reloads the module, then maps each reader name to the last slot whose 64-byte description
    // begins with it. Readers without a slot are absent. Throws CardErrorException (6000, 6003).
    virtual SlotMap getSlots(const std::vector<std::string>& readerNames) = 0;
    // Whether the token in the slot collects the PIN on the reader. Throws (6004).
    virtual bool isPinpadSlot(SlotId slot) = 0;
    // The card's "Authentication" certificate. Throws (6001, 6002, or the parser's exception).
    virtual CertPtr getCertificate(SlotId slot) = 0;
    // Signature of hash (20, 32, 48 or 64 bytes for RSA; any length for EC, DER ECDSA-Sig-Value)
    // after a login with pin. The pin is wiped before returning. Throws CardPinIncorrectException,
    // CardPinLockedException, UserCancelledException or CardErrorException (6001, 6005-6007).
    virtual std::string signHash(SlotId slot, ByteView hash, std::string pin) = 0;
    // As signHash, with the PIN entered on the reader's PIN pad; blocks until the user is done.
    // Cancelling on the reader throws UserCancelledException("Card login canceled").
    virtual std::string signHashPinpad(SlotId slot, ByteView hash) = 0;
};

}  // namespace ovik::pcsign
