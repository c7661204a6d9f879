#include "platform/cert_store.h"

#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/der_reader.h"
#include "platform/paths.h"
#include "platform/posix/errno_map.h"
#include "platform/win_error.h"

namespace ovik::pcsign::platform {
namespace {

namespace fs = std::filesystem;

// A store entry larger than this is not a certificate; it is skipped unread.
constexpr std::uintmax_t kMaxEntrySize = 1 << 20;
constexpr std::string_view kSuffix = ".der";

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr parse(std::string_view der) {
    if (der.empty() || der.size() > kMaxEntrySize) {
        return nullptr;
    }
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // Trailing bytes after the certificate make the entry something other than a certificate.
    if (cert && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
        return nullptr;
    }
    return cert;
}

// Whether der has the shape of one certificate: a SEQUENCE, filling it, of the signed part, the
// signature's algorithm and the signature. This is what the store itself asks of an entry (as
// crypt32 keeps what it can decode as a certificate); its readers judge the contents. Reading the
// whole certificate here would have OpenSSL decode its public key, the most costly part of reading
// it, for every entry of every listing.
bool isCertificateShape(std::string_view der) {
    DerReader whole(der);
    auto certificate = whole.take(0x30);
    if (!certificate || !whole.empty()) {
        return false;
    }
    DerReader parts(*certificate);
    return parts.take(0x30) && parts.take(0x30) && parts.take(0x03) && parts.empty();
}

std::optional<std::string> readEntry(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    if (ec || size == 0 || size > kMaxEntrySize) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return std::nullopt;
    }
    return data;
}

class FolderStore final : public CertificateStore {
  public:
    explicit FolderStore(fs::path dir) : dir_(std::move(dir)) {}

    void enumerate(const std::function<StoreVisit(const StoredCertificate&)>& visit) override {
        std::vector<fs::path> files;
        std::error_code ec;
        for (fs::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            std::string name = p.filename().string();
            // Temporary files of an unfinished write start with a dot and never end in ".der".
            if (name.size() > kSuffix.size() && name.front() != '.' && name.ends_with(kSuffix)) {
                files.push_back(p);
            }
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) {
            std::optional<std::string> data = readEntry(file);
            if (!data || !isCertificateShape(*data)) {
                continue;  // a damaged or foreign file is not a certificate of this store
            }
            StoredCertificate entry{std::move(*data), true, file.string()};
            if (visit(entry) == StoreVisit::Stop) {
                return;
            }
        }
    }

    std::uint32_t remove(const StoredCertificate& entry) override {
        fs::path file(entry.locator);
        if (file.parent_path() != dir_) {
            return winerr::kBadPathname;
        }
        if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
            return winErrorFromErrno(errno);
        }
        return winerr::kSuccess;
    }

    std::uint32_t add(std::string_view der) override {
        if (!parse(der)) {
            return winerr::kInvalidData;
        }
        std::string name = certificateThumbprint(der);
        if (name.empty()) {
            return winerr::kNotEnoughMemory;
        }
        return writeFileAtomically(dir_ / (name + std::string(kSuffix)), der);
    }

  private:
    fs::path dir_;
};

}  // namespace

std::string certificateThumbprint(std::string_view der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &len, EVP_sha1(), nullptr) != 1) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 0xF];
    }
    return out;
}

std::optional<CertificateIdentity> CertificateIdentity::fromDer(std::string_view der) {
    X509Ptr cert = parse(der);
    if (!cert) {
        return std::nullopt;
    }
    CertificateIdentity id;
    unsigned char* issuer = nullptr;
    int issuerLen = i2d_X509_NAME(X509_get_issuer_name(cert.get()), &issuer);
    if (issuerLen <= 0) {
        return std::nullopt;
    }
    id.issuer_.assign(reinterpret_cast<const char*>(issuer), static_cast<std::size_t>(issuerLen));
    OPENSSL_free(issuer);
    // Leading zero bytes of the encoding do not make another serial number.
    BIGNUM* serial = ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr);
    if (!serial) {
        return std::nullopt;
    }
    char* hex = BN_bn2hex(serial);
    BN_free(serial);
    if (!hex) {
        return std::nullopt;
    }
    id.serial_ = hex;
    OPENSSL_free(hex);
    return id;
}

std::unique_ptr<CertificateStore> CertificateStore::openUserStore(std::uint32_t* error) {
    fs::path dir = paths::certStoreDir();
    std::uint32_t err = createPrivateDirectories(dir);
    if (err == winerr::kSuccess) {
        std::error_code ec;
        fs::directory_iterator probe(dir, ec);
        if (ec) {
            err = winErrorFromErrno(ec.value());
        }
    }
    if (error) {
        *error = err;
    }
    if (err != winerr::kSuccess) {
        return nullptr;
    }
    return std::make_unique<FolderStore>(std::move(dir));
}

}  // namespace ovik::pcsign::platform
