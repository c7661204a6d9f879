/*
 * Backs the PKCS#11 manager tests with three things: a log tail tied to one process-wide file
 * logger, signature checks through OpenSSL's EVP verify, and small byte helpers.
 */
#include "pkcs11_support.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "config/file_logger.h"

namespace ovik::pcsign::testing {

namespace {

// The first call creates a private folder and points the log, config and machine config variables
// into it. It then starts the logger at debug level. The lambda-initialised static runs once per
// process, so later calls only return the log path. The folder is a function static, so it lives
// until the process exits.
std::string logFile() {
    static TempDir folder;
    static TempDir* dir = [] {
        TempDir* d = &folder;
        setenv("SCRIVO_LOG_DIR", d->file("log").c_str(), 1);
        setenv("SCRIVO_CONFIG_DIR", d->file("config").c_str(), 1);
        setenv("SCRIVO_MACHINE_CONFIG_DIR", d->file("machine").c_str(), 1);
        FileLogger::initialize();
        FileLogger::setLogLevel(Debug);
        return d;
    }();
    (void)dir;
    return FileLogger::getLogFilePath();
}

}  // namespace

// Any LogTail thereby starts the logger on first use and hands its file path to LogMark.
LogTail::LogTail() : LogMark(logFile()) {}

bool verifySignature(const KeyPtr& key, const std::string& hash, const std::string& signature) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
        EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
    if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) {
        return false;
    }
    // RSA needs the digest named so that PKCS#1 v1.5 compares against its DigestInfo. The digest
    // is chosen only by hash length, so 32 bytes means SHA-256, and any other length fails. EC
    // keys skip this and verify the raw hash.
    if (EVP_PKEY_get_base_id(key.get()) == EVP_PKEY_RSA) {
        const EVP_MD* md = hash.size() == 20   ? EVP_sha1()
                           : hash.size() == 32 ? EVP_sha256()
                           : hash.size() == 48 ? EVP_sha384()
                           : hash.size() == 64 ? EVP_sha512()
                                               : nullptr;
        if (!md || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
            EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
            return false;
        }
    }
    return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                           signature.size(), reinterpret_cast<const unsigned char*>(hash.data()),
                           hash.size()) == 1;
}

// The view points into s, so s must outlive it.
ByteView bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Fills n bytes from OpenSSL's random generator; n goes through an int cast.
std::string randomBytes(std::size_t n) {
    std::string out(n, '\0');
    RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n));
    return out;
}

}  // namespace ovik::pcsign::testing
