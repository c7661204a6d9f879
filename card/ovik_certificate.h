#pragma once
// The one parsed form of an X.509 certificate: card authentication certificates, the remote signing
// certificate with its chain, and certificates met in requests or in the user's store. Immutable
// once made, shared by pointer across threads.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "card/certificate_layout.h"

namespace ovik::pcsign {

class OvikCertificate;
using CertPtr = std::shared_ptr<const OvikCertificate>;
using ByteView = std::span<const std::uint8_t>;

class OvikCertificate {
  public:
    virtual ~OvikCertificate() = default;

    // Parses der; throws InternalErrorException with the failing step's text.
    static CertPtr create(ByteView der, std::uint32_t maxSignatures = 0xFFFFFFFF,
                          ByteView subCaDer = {}, ByteView rootCaDer = {});
    static CertPtr create(const std::string& der, std::uint32_t maxSignatures = 0xFFFFFFFF,
                          const std::string& subCaDer = {}, const std::string& rootCaDer = {});
    // The same reading of der, whose layout is given, without its public key: for a reader that
    // takes the key from the layout itself, since decoding it costs more than the rest. The key
    // is neither checked nor described (ecKeyBytes stays -1). Throws like create().
    static CertPtr createKeyUnread(std::string_view der, const CertificateLayout& layout);

    // Same holder, same certificate: equal notAfter, national number and DER.
    bool isSame(const CertPtr& other) const;
    // notAfter as the certificate's own UTC clock reading "%F %T", or "N/A" when unknown.
    std::string expiryText() const;

    // Seconds since 1970-01-01 UTC.
    std::int64_t notBefore = 0;
    std::int64_t notAfter = 0;   // 0: unknown
    std::string displayName;     // UTF-8
    std::string fullName;        // UTF-8
    std::string nationalNumber;  // raw bytes of the subject serialNumber
    std::string issuerName;      // UTF-8
    std::string der;
    std::string subCaDer;
    std::string rootCaDer;
    std::int32_t creationMeans = 2;
    std::int32_t ecKeyBytes = -1;
    std::uint32_t maxSignatures = 0xFFFFFFFF;
    bool hasServicePolicy = false;
    std::int32_t servicePolicy = 0;  // 0 none, 1 eID, 2 wallet

  private:
    OvikCertificate() = default;
};

}  // namespace ovik::pcsign
