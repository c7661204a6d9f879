/*
 * Puts the current user's personal certificate store ("My") behind CertificateStore. openUserStore
 * opens it; enumerate hands out each certificate's DER bytes with its SHA-1 hash as the locator,
 * remove finds the entry again by that locator and deletes it, and add inserts DER bytes,
 * replacing an equal certificate. certificateThumbprint gives the SHA-1 of DER bytes as lowercase
 * hex, and CertificateIdentity::fromDer takes issuer and serial number out of a certificate.
 * Failures come back as Win32 error numbers.
 */
#include "platform/cert_store.h"

#include <windows.h>
// (needs windows.h above)
#include <wincrypt.h>

#include <algorithm>
#include <vector>

#include "platform/win32/wide.h"
#include "platform/win_error.h"

namespace ovik::pcsign::platform {
namespace {

// The find by hash in remove() takes both encoding types.
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Each ContextPtr owns one reference to a context and releases it when it goes.
struct ContextDeleter {
    void operator()(PCCERT_CONTEXT c) const { ::CertFreeCertificateContext(c); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextDeleter>;

ContextPtr contextFromDer(std::string_view der) {
    // Empty input and sizes beyond a DWORD are refused before the length is narrowed to DWORD.
    if (der.empty() || der.size() > MAXDWORD) {
        return nullptr;
    }
    return ContextPtr(::CertCreateCertificateContext(X509_ASN_ENCODING,
                                                     reinterpret_cast<const BYTE*>(der.data()),
                                                     static_cast<DWORD>(der.size())));
}

// The SHA-1 hash the store keys its entries by: where remove() finds an entry again.
std::string hashOf(PCCERT_CONTEXT cert) {
    // SHA-1 is 20 bytes; on failure the locator is empty, and remove() then refuses it with
    // kBadPathname.
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!::CertGetCertificateContextProperty(cert, CERT_HASH_PROP_ID, hash, &size)) {
        return {};
    }
    return std::string(reinterpret_cast<const char*>(hash), size);
}

class SystemStore final : public CertificateStore {
  public:
    explicit SystemStore(HCERTSTORE store) : store_(store) {}
    ~SystemStore() override { ::CertCloseStore(store_, 0); }

    void enumerate(const std::function<StoreVisit(const StoredCertificate&)>& visit) override {
        // The walk runs over a list taken first: visit may delete entries, and deleting while the
        // store's own enumeration runs is not safe everywhere (wine loops forever).
        std::vector<ContextPtr> all;
        PCCERT_CONTEXT cert = nullptr;
        while ((cert = ::CertEnumCertificatesInStore(store_, cert)) != nullptr) {
            // The enumeration frees the context passed back into it, so each one kept gets its own
            // reference by duplication.
            all.emplace_back(::CertDuplicateCertificateContext(cert));
        }
        for (const auto& c : all) {
            StoredCertificate entry;
            if (c->pbCertEncoded && c->cbCertEncoded) {
                entry.encoded.assign(reinterpret_cast<const char*>(c->pbCertEncoded),
                                     c->cbCertEncoded);
            }
            entry.x509 = (c->dwCertEncodingType & X509_ASN_ENCODING) != 0;
            entry.locator = hashOf(c.get());
            // On Stop the walk ends at once; the remaining duplicated contexts are freed with the
            // vector.
            if (visit(entry) == StoreVisit::Stop) {
                return;
            }
        }
    }

    std::uint32_t remove(const StoredCertificate& entry) override {
        // Only a 20-byte SHA-1 locator, as enumerate() produces, can be looked up.
        if (entry.locator.size() != 20) {
            return winerr::kBadPathname;
        }
        // The blob type takes a non-const pointer, hence the cast over the locator's bytes.
        CRYPT_HASH_BLOB blob{20, reinterpret_cast<BYTE*>(const_cast<char*>(entry.locator.data()))};
        // A context of its own: deleting the one an enumeration holds would end the enumeration.
        PCCERT_CONTEXT found =
            ::CertFindCertificateInStore(store_, kEncoding, 0, CERT_FIND_SHA1_HASH, &blob, nullptr);
        if (!found) {
            return winerr::kSuccess;  // already gone
        }
        // Frees the context whatever the outcome.
        if (!::CertDeleteCertificateFromStore(found)) {
            return static_cast<std::uint32_t>(::GetLastError());
        }
        return winerr::kSuccess;
    }

    std::uint32_t add(std::string_view der) override {
        if (der.empty() || der.size() > MAXDWORD) {
            return winerr::kInvalidData;
        }
        // With replace-existing an equal certificate already present is overwritten rather than
        // reported as an error.
        if (!::CertAddEncodedCertificateToStore(
                store_, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr)) {
            DWORD err = ::GetLastError();
            // A failure with no last error still maps to a nonzero code, so it never reads as
            // success.
            return err ? static_cast<std::uint32_t>(err) : winerr::kInvalidData;
        }
        return winerr::kSuccess;
    }

  private:
    HCERTSTORE store_;
};

}  // namespace

// SHA-1 over exactly the bytes given, as two lowercase hex digits per byte (0xA7 becomes "a7"), so
// 40 characters; empty when hashing fails.
std::string certificateThumbprint(std::string_view der) {
    BYTE hash[20];
    DWORD size = sizeof(hash);
    if (!::CryptHashCertificate(0, CALG_SHA1, 0, reinterpret_cast<const BYTE*>(der.data()),
                                static_cast<DWORD>(der.size()), hash, &size)) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (DWORD i = 0; i < size; ++i) {
        out += kHex[hash[i] >> 4];
        out += kHex[hash[i] & 0xF];
    }
    return out;
}

std::optional<CertificateIdentity> CertificateIdentity::fromDer(std::string_view der) {
    ContextPtr cert = contextFromDer(der);
    if (!cert) {
        return std::nullopt;
    }
    const CERT_INFO* info = cert->pCertInfo;
    CertificateIdentity id;
    // The issuer is kept as its encoded name bytes, not as text.
    id.issuer_.assign(reinterpret_cast<const char*>(info->Issuer.pbData), info->Issuer.cbData);
    // The serial comes little-endian; the identity keeps it big-endian without sign padding, as
    // CertCompareIntegerBlob compares it.
    std::string serial(reinterpret_cast<const char*>(info->SerialNumber.pbData),
                       info->SerialNumber.cbData);
    std::reverse(serial.begin(), serial.end());
    // Drops leading bytes that only repeat the sign: little-endian {0x05,0x00} reverses to
    // {0x00,0x05} and becomes {0x05}; {0x80,0x00} reverses to {0x00,0x80} and keeps its zero,
    // which marks 0x80 as positive; 0xFF goes only before a byte with the high bit set.
    while (serial.size() > 1 && ((serial[0] == '\0' && !(serial[1] & 0x80)) ||
                                 (serial[0] == '\xff' && (serial[1] & 0x80)))) {
        serial.erase(0, 1);
    }
    id.serial_ = std::move(serial);
    return id;
}

std::unique_ptr<CertificateStore> CertificateStore::openUserStore(std::uint32_t* error) {
    // The personal store of the current user, opened by the system store provider.
    HCERTSTORE store =
        ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"My");
    if (!store) {
        if (error) {
            *error = static_cast<std::uint32_t>(::GetLastError());
        }
        return nullptr;
    }
    // The SystemStore owns the store handle from here and closes it in its destructor.
    return std::make_unique<SystemStore>(store);
}

}  // namespace ovik::pcsign::platform
