#include "platform/signature.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/posix/unique_fd.h"

namespace ovik::pcsign::platform {
namespace {

template <typename T, void (*Free)(T*)>
struct OsslDeleter {
    void operator()(T* p) const { Free(p); }
};
using BioPtr = std::unique_ptr<BIO, OsslDeleter<BIO, BIO_free_all>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, OsslDeleter<CMS_ContentInfo, CMS_ContentInfo_free>>;

void sk_X509_free_wrapper(STACK_OF(X509) * s) {
    sk_X509_free(s);
}
using X509StackPtr =
    std::unique_ptr<STACK_OF(X509), OsslDeleter<STACK_OF(X509), sk_X509_free_wrapper>>;

std::string signatureFile(const std::string& path) {
    return path + ".p7s";
}

void putIdentity(FileIdentity& id, std::size_t at, const struct stat& st) {
    id.parts[at] = static_cast<std::uint64_t>(st.st_dev);
    id.parts[at + 1] = static_cast<std::uint64_t>(st.st_ino);
    id.parts[at + 2] = static_cast<std::uint64_t>(st.st_size);
    id.parts[at + 3] = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000ULL +
                       static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

}  // namespace

std::optional<FileIdentity> fileIdentity(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    FileIdentity id;
    putIdentity(id, 0, st);
    // The signature lies in a file of its own, so its identity is part of the file's: replacing
    // only the signature must make the check run again.
    struct stat sig {};
    if (::stat(signatureFile(path).c_str(), &sig) == 0) {
        putIdentity(id, 4, sig);
        id.parts[8] = 1;
    }
    return id;
}

bool isSignedBy(const std::string& path, const Thumbprint& expected) {
    BioPtr sigIn(BIO_new_file(signatureFile(path).c_str(), "rb"));
    BioPtr content(BIO_new_file(path.c_str(), "rb"));
    if (!sigIn || !content) {
        return false;
    }
    CmsPtr cms(d2i_CMS_bio(sigIn.get(), nullptr));
    if (!cms) {
        return false;
    }
    // Exactly one signer: the certificate that signed must be the one we pin, and a second
    // signature must not be able to ride along.
    if (sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get())) != 1) {
        return false;
    }
    // The pinned thumbprint stands in for a chain check; the signature over the bytes must still
    // verify with the key of the certificate the signature names.
    if (CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_DETACHED) != 1) {
        return false;
    }
    X509StackPtr signers(CMS_get0_signers(cms.get()));
    if (!signers || sk_X509_num(signers.get()) != 1) {
        return false;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdLen = 0;
    return X509_digest(sk_X509_value(signers.get(), 0), EVP_sha1(), md, &mdLen) == 1 &&
           mdLen == expected.size() && std::equal(expected.begin(), expected.end(), md);
}

}  // namespace ovik::pcsign::platform
