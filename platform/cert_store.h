#pragma once
// The current user's personal certificate store ("My"). On Windows this is the crypt32 system
// store; here it is a folder of DER files named by the certificate's SHA-1 thumbprint, into which
// the virtual reader service copies the certificate of an inserted virtual card.
//
// A store is opened for one operation and closed afterwards. Certificates are told apart the way
// the platform does it: by issuer name and serial number.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace ovik::pcsign::platform {

// Lower-case hexadecimal SHA-1 of a certificate's DER (the store's name for it); also names a
// certificate in log lines without showing whose it is. Empty when hashing fails.
std::string certificateThumbprint(std::string_view der);

// What the platform compares two certificates by (CertCompareCertificate on Windows).
class CertificateIdentity {
  public:
    // Null when der is not an X.509 certificate the platform can read.
    static std::optional<CertificateIdentity> fromDer(std::string_view der);
    bool operator==(const CertificateIdentity&) const = default;

  private:
    std::string issuer_;  // DER of the issuer name, compared byte by byte
    std::string serial_;  // the serial number as a signed big-endian integer without padding
};

// One certificate found in the store.
struct StoredCertificate {
    std::string encoded;  // the certificate's bytes; empty when the store has none for it
    bool x509 = true;     // whether the bytes are X.509 ASN.1 (the store may hold other kinds)
    std::string locator;  // where the store keeps it; opaque, only for remove()
};

enum class StoreVisit { Continue, Stop };

class CertificateStore {
  public:
    virtual ~CertificateStore() = default;

    // Opens the current user's "My" store, creating it when it does not exist yet. Null on
    // failure, with the Win32 error number in *error.
    static std::unique_ptr<CertificateStore> openUserStore(std::uint32_t* error = nullptr);

    // Calls visit for every certificate, in a stable order, until it answers Stop. Entries the
    // store cannot read (a damaged file) are skipped. visit may remove() the entry it is given.
    virtual void enumerate(const std::function<StoreVisit(const StoredCertificate&)>& visit) = 0;
    // Deletes an entry that enumerate() handed out. An entry that is already gone counts as
    // deleted. Returns 0 or a Win32 error number.
    virtual std::uint32_t remove(const StoredCertificate& entry) = 0;
    // Adds der, replacing a copy of the same certificate; written so that a crash never leaves a
    // half-written entry. Only the virtual reader service (and tests) add: the program never does.
    // Returns 0 or a Win32 error number.
    virtual std::uint32_t add(std::string_view der) = 0;
};

}  // namespace ovik::pcsign::platform
